#include "dns_responder.h"

#include "dns_message.h"
#include "fake_dns.h"
#include "packet_builder.h"
#include "socket_helpers.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace forwarding {

namespace {

using namespace std::chrono_literals;

// Resolvers retry after a few seconds with a new id; an answer later than this is of no use.
constexpr auto kForwardTimeout = 5s;
// Each waiting query holds a socket; the types the engine forwards (not A, AAAA, HTTPS) are few.
constexpr std::size_t kMaximumWaiting = 256;
constexpr int kReadRounds = 8;

} // namespace

DnsResponder::DnsResponder(EventLoop& loop, const ForwardingSettings& settings,
                           dataplane::FakeIpPool& fakeIps, const PacketWriter& write,
                           dataplane::Bytes& receiveBuffer, dataplane::Bytes& packetBuffer)
    : loop_(loop), settings_(settings), fakeIps_(fakeIps), write_(write), receiveBuffer_(receiveBuffer),
      packetBuffer_(packetBuffer), waiting_(kMaximumWaiting, kForwardTimeout) {}

DnsResponder::~DnsResponder() {
    loop_.cancel(sweepTimer_);
    for (auto& [fd, id] : sockets_) {
        int open = fd;
        loop_.closeWatched(open);
    }
}

bool DnsResponder::onQuery(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                           dataplane::ByteView message) {
    // Without fake addresses the engine has no business reading the queries: they go by the rules,
    // through the line unless a Direct rule says otherwise.
    if (!settings_.fakeIpForAll)
        return false;
    const dataplane::DnsVerdict verdict = dataplane::answerDnsQuery(message, fakeIps_);
    switch (verdict.action) {
    case dataplane::DnsVerdict::Action::Answer:
        if (dataplane::buildUdpPacket(packetBuffer_, askedServer, application, verdict.answer))
            write_(packetBuffer_);
        return true;
    case dataplane::DnsVerdict::Action::Forward:
        if (!settings_.dnsServer)
            return false;
        forward(application, askedServer, message);
        return true;
    case dataplane::DnsVerdict::Action::Drop:
        return true;
    }
    return true;
}

void DnsResponder::forward(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                           dataplane::ByteView message) {
    const std::optional<dataplane::Bytes> question = dataplane::questionOf(message);
    if (!question)
        return;
    const auto now = loop_.now();
    // Connected, so that only the resolver's own replies reach it.
    int fd = connectMarkedUdp(*settings_.dnsServer);
    if (fd < 0)
        return;
    const std::optional<std::uint16_t> id =
        waiting_.add({application, askedServer, dataplane::readU16(message, 0), fd, *question}, now);
    if (!id || !loop_.watchOrClose(fd, EPOLLIN, [this, fd](std::uint32_t) { onReadable(fd); })) {
        // Full of queries still waiting: this one is dropped, and retried by the application.
        if (fd >= 0)
            ::close(fd);
        if (id)
            waiting_.take(*id, now);
        return;
    }
    sockets_.emplace(fd, *id);
    scheduleSweep();
    sendBuffer_.assign(message.begin(), message.end());
    dataplane::writeU16(sendBuffer_, 0, *id);
    if (send(fd, sendBuffer_.data(), sendBuffer_.size(), MSG_DONTWAIT) < 0) {
        waiting_.take(*id, now);
        closeSocket(fd);
    }
}

void DnsResponder::onReadable(int fd) {
    const auto socket = sockets_.find(fd);
    if (socket == sockets_.end())
        return;
    const std::uint16_t id = socket->second;
    for (int round = 0; round < kReadRounds; ++round) {
        const ssize_t count =
            recv(fd, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (count < 0)
            break;
        if (std::size_t(count) < dataplane::kDnsHeaderLength || std::size_t(count) > receiveBuffer_.size())
            continue;
        const dataplane::MutableByteView reply(receiveBuffer_.data(), std::size_t(count));
        const DnsIdTable::Query* query = waiting_.find(id, loop_.now());
        if (!query || query->socket != fd)
            break; // timed out meanwhile
        // Not the answer to what was asked: ignored, and the real one may still come.
        if (dataplane::readU16(reply, 0) != id || dataplane::questionOf(reply) != query->question)
            continue;
        const DnsIdTable::Query answered = *waiting_.take(id, loop_.now());
        dataplane::writeU16(reply, 0, answered.applicationId);
        if (dataplane::buildUdpPacket(packetBuffer_, answered.askedServer, answered.application, reply))
            write_(packetBuffer_);
        break;
    }
    const DnsIdTable::Query* still = waiting_.find(id, loop_.now());
    if (!still || still->socket != fd)
        closeSocket(fd);
}

void DnsResponder::closeSocket(int fd) {
    sockets_.erase(fd);
    loop_.closeWatched(fd);
}

void DnsResponder::scheduleSweep() {
    if (sweepTimer_ != 0)
        return;
    sweepTimer_ = loop_.runAfter(1s, [this] {
        sweepTimer_ = 0;
        closeAbandonedSockets();
        if (!sockets_.empty())
            scheduleSweep();
    });
}

// The sockets of queries that timed out.
void DnsResponder::closeAbandonedSockets() {
    const auto now = loop_.now();
    std::vector<int> abandoned;
    for (const auto& [fd, id] : sockets_) {
        const DnsIdTable::Query* query = waiting_.find(id, now);
        if (!query || query->socket != fd)
            abandoned.push_back(fd);
    }
    for (int fd : abandoned)
        closeSocket(fd);
}

} // namespace forwarding
