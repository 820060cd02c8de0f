#include "udp_session.h"

#include "fake_ip_pool.h"
#include "icmp_packet_builder.h"
#include "ipv4_packet.h"
#include "marked_socket.h"
#include "packet_builder.h"
#include "socket_helpers.h"
#include "socks5_udp_header.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>

namespace forwarding {

namespace socks5 = dataplane::socks5;
using dataplane::ByteView;
using dataplane::Endpoint;
using dataplane::RouteDecision;

namespace {

using namespace std::chrono_literals;

// An application talks to a handful of peers per socket; more are forgotten, least recent first.
constexpr std::size_t kMaximumTargets = 64;
// Datagrams held while the association is set up or a name resolved. Bytes, not datagrams, bound it,
// so that a session never holds more than this however large the datagrams.
constexpr std::size_t kMaximumPendingBytes = 64 * 1024;
// After the line failed to set an association up, datagrams for it are dropped for a while rather
// than opening a connection to the server for each of them.
constexpr auto kLineRetryDelay = 5s;
// A line that refused UDP ASSOCIATE is not asked again for this long.
constexpr auto kRefusalMemory = 60s;
// After a relay address the engine refuses: the first back-off, and the longest.
constexpr auto kFirstRelayBackoff = 2s;
constexpr auto kLongestRelayBackoff = 60s;
constexpr int kReadRounds = 64;

} // namespace

UdpSession::UdpSession(UdpSessionContext context, Endpoint application)
    : context_(context), application_(application), lastActivity_(context.loop.now()) {}

UdpSession::~UdpSession() {
    endProbe();
    association_.reset();
    context_.loop.closeWatched(directFd_);
}

void UdpSession::send(const UdpDestination& destination, ByteView payload) {
    lastActivity_ = context_.loop.now();
    Target& target = targetFor(destination);
    if (destination.route == RouteDecision::Direct) {
        sendDirect(target, payload);
        return;
    }
    if (association_ && association_->isReady()) {
        sendThroughLine(target, payload);
        return;
    }
    // While the line cannot be asked again, and when it cannot be asked at all, the application hears
    // so at once rather than after its own time-out.
    if (lastActivity_ < lineRetryAfter_ || (!association_ && context_.line.probing) ||
        (!association_ && !startAssociation())) {
        refuse(destination, payload);
        return;
    }
    queue(destination, payload);
}

UdpSession::Target& UdpSession::targetFor(const UdpDestination& destination) {
    const auto now = context_.loop.now();
    auto found = std::find_if(targets_.begin(), targets_.end(),
                              [&](const Target& target) { return target.used == destination.used; });
    if (found != targets_.end() && found->name != destination.name) {
        // The fake address was given to another name since: what was learnt for it is void.
        targets_.erase(found);
        found = targets_.end();
    }
    if (found == targets_.end()) {
        if (targets_.size() >= kMaximumTargets) {
            targets_.erase(
                std::min_element(targets_.begin(), targets_.end(),
                                 [](const Target& a, const Target& b) { return a.lastUsed < b.lastUsed; }));
        }
        targets_.push_back(Target{destination.used, destination.name, std::nullopt, false, now});
        found = targets_.end() - 1;
    }
    found->lastUsed = now;
    return *found;
}

void UdpSession::sendDirect(Target& target, ByteView payload) {
    if (!openDirectSocket())
        return;
    Endpoint to = target.used;
    if (target.name) {
        if (!target.real) {
            queue(UdpDestination{target.used, target.name, RouteDecision::Direct}, payload);
            if (!target.resolving) {
                target.resolving = true;
                const std::weak_ptr<UdpSession> session = weak_from_this();
                const std::string name = *target.name;
                context_.resolver.resolve(name,
                                          [session, name](std::optional<dataplane::Ipv4Address> address) {
                                              if (const auto alive = session.lock())
                                                  alive->onResolved(name, address);
                                          });
            }
            return;
        }
        to.address = *target.real;
    }
    // An address that leads back into the adapter or to this machine (a resolver may answer a Direct
    // name with one) is never sent to; the application hears so at once.
    if (!markedSocketMayReach(context_.settings, to.address)) {
        refuse(UdpDestination{target.used, target.name, RouteDecision::Direct}, payload);
        return;
    }
    // A full socket buffer drops the datagram, as a congested link would.
    sendOutward(context_.settings, directFd_, payload, to);
}

void UdpSession::sendThroughLine(const Target& target, ByteView payload) {
    // The line resolves a fake address's name itself (ATYP 3), so the name never leaves unproxied.
    const socks5::Address address =
        target.name ? socks5::addressOf(*target.name, target.used.port) : socks5::addressOf(target.used);
    dataplane::Bytes& datagram = context_.sendBuffer;
    datagram.assign({0, 0, 0}); // RSV, FRAG 0: datagrams are never split
    if (!socks5::appendAddress(datagram, address))
        return;
    datagram.insert(datagram.end(), payload.begin(), payload.end());
    association_->send(datagram);
}

bool UdpSession::openDirectSocket() {
    if (directFd_ >= 0)
        return true;
    directFd_ = openMarkedSocket(AF_INET, SOCK_DGRAM, 0);
    if (directFd_ < 0)
        return false;
    setBufferSizes(directFd_, context_.settings.datagramBufferSize);
    return context_.loop.watchOrClose(directFd_, EPOLLIN, [this](std::uint32_t) { onDirectReadable(); });
}

bool UdpSession::startAssociation() {
    Socks5UdpAssociation::Callbacks callbacks;
    associationReady_ = false;
    callbacks.ready = [this] {
        associationReady_ = true;
        endProbe();
        context_.line.relayRefusalBackoff = {};
        sendPending(RouteDecision::Socks);
    };
    callbacks.datagram = [this](ByteView datagram) { onLineDatagram(datagram); };
    callbacks.closed = [this](const std::string&) {
        endProbe();
        const auto now = context_.loop.now();
        if (!associationReady_ && association_ && association_->refusedByLine()) {
            context_.line.refusesUdpUntil = now + kRefusalMemory;
        } else if (!associationReady_ && association_ && association_->relayRefused()) {
            auto& backoff = context_.line.relayRefusalBackoff;
            backoff = backoff == EventLoop::Clock::duration{}
                          ? EventLoop::Clock::duration(kFirstRelayBackoff)
                          : std::min<EventLoop::Clock::duration>(backoff * 2, kLongestRelayBackoff);
            context_.line.refusesUdpUntil = std::max(context_.line.refusesUdpUntil, now + backoff);
        }
        if (!associationReady_) {
            refusePending();
            lineRetryAfter_ = now + kLineRetryDelay;
            std::erase_if(pending_, [this](const Pending& pending) {
                if (pending.destination.route != RouteDecision::Socks)
                    return false;
                pendingBytes_ -= pending.payload.size();
                return true;
            });
        }
        association_.reset();
    };
    association_ = std::make_unique<Socks5UdpAssociation>(context_.loop, context_.settings,
                                                          context_.receiveBuffer, std::move(callbacks));
    if (context_.line.relayRefusalBackoff != EventLoop::Clock::duration{})
        context_.line.probing = probing_ = true;
    if (!association_->start()) {
        endProbe();
        association_.reset();
        lineRetryAfter_ = context_.loop.now() + kLineRetryDelay;
        return false;
    }
    return true;
}

void UdpSession::endProbe() {
    if (probing_)
        context_.line.probing = probing_ = false;
}

// What waited for the line's association, answered with port unreachable from where it was sent to, so
// that the application learns at once that UDP does not go through (and a resolver or a QUIC client
// turns to TCP) instead of waiting for replies that never come.
void UdpSession::refusePending() {
    for (const Pending& pending : pending_) {
        if (pending.destination.route == RouteDecision::Socks)
            refuse(pending.destination, pending.payload);
    }
}

void UdpSession::refuse(const UdpDestination& destination, ByteView payload) {
    dataplane::Bytes original;
    if (!dataplane::buildUdpPacket(original, application_, destination.used, payload))
        return;
    const auto parsed = dataplane::parseIpv4Packet(original);
    if (const auto* packet = std::get_if<dataplane::Ipv4Packet>(&parsed)) {
        buildPortUnreachable(context_.packetBuffer, destination.used.address, application_.address,
                             packet->header, packet->payload);
        context_.write(context_.packetBuffer);
    }
}

void UdpSession::queue(const UdpDestination& destination, ByteView payload) {
    if (pendingBytes_ + payload.size() > kMaximumPendingBytes)
        return;
    pending_.push_back(Pending{destination, dataplane::Bytes(payload.begin(), payload.end())});
    pendingBytes_ += payload.size();
}

void UdpSession::sendPending(RouteDecision route) {
    std::deque<Pending> waiting;
    waiting.swap(pending_);
    pendingBytes_ = 0;
    for (Pending& pending : waiting) {
        if (pending.destination.route != route) {
            pendingBytes_ += pending.payload.size();
            pending_.push_back(std::move(pending));
            continue;
        }
        Target& target = targetFor(pending.destination);
        if (route == RouteDecision::Socks) {
            sendThroughLine(target, pending.payload);
        } else if (target.real) {
            sendDirect(target, pending.payload);
        } else {
            pendingBytes_ += pending.payload.size();
            pending_.push_back(std::move(pending)); // another name, still being resolved
        }
    }
}

void UdpSession::onResolved(const std::string& name, std::optional<dataplane::Ipv4Address> address) {
    for (Target& target : targets_) {
        if (target.name == name) {
            target.resolving = false;
            target.real = address;
        }
    }
    if (address) {
        sendPending(RouteDecision::Direct);
        return;
    }
    // No address: what waited for it cannot go anywhere.
    std::erase_if(pending_, [&](const Pending& pending) {
        if (pending.destination.name != name)
            return false;
        pendingBytes_ -= pending.payload.size();
        return true;
    });
}

void UdpSession::onDirectReadable() {
    dataplane::Bytes& buffer = context_.receiveBuffer;
    for (int round = 0; round < kReadRounds; ++round) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count = recvfrom(directFd_, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (count < 0)
            return;
        if (std::size_t(count) > context_.settings.datagramBufferSize || std::size_t(count) > buffer.size())
            continue;
        if (const auto source = replySource(fromSockaddr(from)))
            deliver(*source, ByteView(buffer.data(), std::size_t(count)));
    }
}

void UdpSession::onLineDatagram(ByteView datagram) {
    // FRAG other than 0 is refused by the decoder: the relay does not reassemble.
    const std::optional<socks5::UdpRequest> reply = socks5::decodeUdpRequest(datagram);
    if (!reply || reply->payload.size() > context_.settings.datagramBufferSize)
        return;
    if (const auto source = replySource(reply->address))
        deliver(*source, reply->payload);
}

std::optional<Endpoint> UdpSession::replySource(Endpoint from) {
    for (const Target& target : targets_) {
        if (!target.name && target.used == from)
            return from;
    }
    for (const Target& target : targets_) {
        if (target.name && target.real == from.address && target.used.port == from.port)
            return target.used;
    }
    // The line answers a datagram sent by name from the address it resolved the name to: the first
    // such reply teaches which name it belongs to (the most recent one that went to that port).
    Target* learner = nullptr;
    for (Target& target : targets_) {
        if (target.name && !target.real && target.used.port == from.port &&
            (!learner || target.lastUsed > learner->lastUsed))
            learner = &target;
    }
    if (learner) {
        learner->real = from.address;
        return learner->used;
    }
    // A peer the application never sent to (a server answering from another port, a peer-to-peer
    // protocol): handed over from where it came, as a full-cone NAT would.
    if (dataplane::isFakeAddress(from.address))
        return std::nullopt;
    return from;
}

std::optional<Endpoint> UdpSession::replySource(const socks5::Address& from) {
    switch (from.type) {
    case socks5::Address::Type::Ipv4:
        return replySource(Endpoint{from.ipv4, from.port});
    case socks5::Address::Type::Domain: {
        const std::string name = dataplane::normalizeHostName(from.domain);
        for (const Target& target : targets_) {
            if (target.name == name && target.used.port == from.port)
                return target.used;
        }
        return std::nullopt;
    }
    case socks5::Address::Type::Ipv6:
        return std::nullopt;
    }
    return std::nullopt;
}

void UdpSession::deliver(Endpoint source, ByteView payload) {
    lastActivity_ = context_.loop.now();
    answered_ = true;
    if (dataplane::buildUdpPacket(context_.packetBuffer, source, application_, payload))
        context_.write(context_.packetBuffer);
}

} // namespace forwarding
