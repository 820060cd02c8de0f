#include "socks5_udp_association.h"

#include "marked_socket.h"
#include "socket_helpers.h"
#include "socks5_messages.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace forwarding {

namespace socks5 = dataplane::socks5;

namespace {

using namespace std::chrono_literals;

// A server that has not set the association up by then is stalled; datagrams meanwhile are dropped.
constexpr auto kSetupTimeout = 10s;
// The server's answers during setup are a few dozen bytes; more than this before the association is
// up is not a SOCKS5 server.
constexpr std::size_t kMaximumControlBytes = 1024;

} // namespace

Socks5UdpAssociation::Socks5UdpAssociation(EventLoop& loop, const ForwardingSettings& settings,
                                           dataplane::Bytes& receiveBuffer, Callbacks callbacks)
    : loop_(loop), settings_(settings), receiveBuffer_(receiveBuffer), callbacks_(std::move(callbacks)) {}

Socks5UdpAssociation::~Socks5UdpAssociation() {
    loop_.cancel(setupTimer_);
    loop_.closeWatched(controlFd_);
    loop_.closeWatched(relayFd_);
}

bool Socks5UdpAssociation::start() {
    controlFd_ = connectMarkedTcp(settings_.socksServer);
    if (controlFd_ < 0)
        return false;
    if (!loop_.watch(controlFd_, EPOLLOUT | EPOLLIN | EPOLLRDHUP,
                     [this](std::uint32_t events) { onControlEvent(events); }))
        return false;
    setupTimer_ = loop_.runAfter(kSetupTimeout, [this] {
        setupTimer_ = 0;
        close("the line did not set up the UDP association in time");
    });
    return true;
}

bool Socks5UdpAssociation::send(dataplane::ByteView datagram) {
    if (stage_ != Stage::Ready)
        return false;
    return ::send(relayFd_, datagram.data(), datagram.size(), MSG_DONTWAIT) == ssize_t(datagram.size());
}

void Socks5UdpAssociation::onControlEvent(std::uint32_t events) {
    if (stage_ == Stage::Connecting) {
        if (pendingSocketError(controlFd_) != 0 || (events & (EPOLLERR | EPOLLHUP))) {
            close("the line refused the connection");
            return;
        }
        if (!(events & EPOLLOUT))
            return;
        loop_.modify(controlFd_, EPOLLIN | EPOLLRDHUP);
        const bool withPassword = !settings_.socksUsername.empty() || !settings_.socksPassword.empty();
        stage_ = Stage::MethodChoice;
        if (!sendControl(socks5::buildGreeting(withPassword)))
            return;
    }
    if (!readControl())
        return;
    advance();
}

bool Socks5UdpAssociation::sendControl(dataplane::ByteView bytes) {
    // The setup messages are a few hundred bytes at most, which a fresh connection always takes whole.
    if (::send(controlFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        ssize_t(bytes.size())) {
        close("the connection to the line failed");
        return false;
    }
    return true;
}

bool Socks5UdpAssociation::readControl() {
    std::uint8_t buffer[512];
    for (;;) {
        const ssize_t count = recv(controlFd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            // Once the association is up the server has nothing more to say; whatever comes is ignored.
            if (stage_ != Stage::Ready) {
                received_.insert(received_.end(), buffer, buffer + count);
                if (received_.size() > kMaximumControlBytes) {
                    close("the line sent more than a SOCKS5 server would");
                    return false;
                }
            }
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return true;
        // Closed, or reset, in answer to the request: how servers that carry TCP only turn it down.
        refusedByLine_ =
            stage_ == Stage::AssociateReply && (count == 0 || (count < 0 && errno == ECONNRESET));
        close(count == 0 ? "the line closed the UDP association" : "the connection to the line failed");
        return false;
    }
}

bool Socks5UdpAssociation::advance() {
    for (;;) {
        switch (stage_) {
        case Stage::MethodChoice: {
            const auto choice = socks5::readMethodChoice(received_);
            if (choice.status == socks5::ReadStatus::NeedsMore)
                return true;
            const bool withPassword = !settings_.socksUsername.empty() || !settings_.socksPassword.empty();
            const std::uint8_t expected =
                withPassword ? socks5::method::usernamePassword : socks5::method::noAuthentication;
            if (choice.status == socks5::ReadStatus::Error || choice.value != expected) {
                close("the line refused the login method");
                return false;
            }
            received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(choice.consumed));
            if (withPassword) {
                const auto request =
                    socks5::buildPasswordRequest(settings_.socksUsername, settings_.socksPassword);
                if (!request) {
                    close("the line's user name or password cannot be sent");
                    return false;
                }
                stage_ = Stage::PasswordReply;
                if (!sendControl(*request))
                    return false;
                break;
            }
            if (!openRelaySocket())
                return false;
            break;
        }
        case Stage::PasswordReply: {
            const auto reply = socks5::readPasswordReply(received_);
            if (reply.status == socks5::ReadStatus::NeedsMore)
                return true;
            if (reply.status == socks5::ReadStatus::Error || !reply.value) {
                close("the line refused the login");
                return false;
            }
            received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(reply.consumed));
            if (!openRelaySocket())
                return false;
            break;
        }
        case Stage::AssociateReply: {
            const auto reply = socks5::readReply(received_);
            if (reply.status == socks5::ReadStatus::NeedsMore)
                return true;
            if (reply.status == socks5::ReadStatus::Error ||
                reply.value.code != socks5::reply_code::succeeded ||
                reply.value.bound.type != socks5::Address::Type::Ipv4) {
                refusedByLine_ = reply.status != socks5::ReadStatus::Error &&
                                 reply.value.code != socks5::reply_code::succeeded;
                close("the line refused the UDP association");
                return false;
            }
            received_.clear();
            dataplane::Endpoint relay{reply.value.bound.ipv4, reply.value.bound.port};
            // 0.0.0.0 means "the address you reached me at" (RFC 1928 leaves it open; servers send it).
            if (relay.address.value == 0)
                relay.address = settings_.socksServer.address;
            if (!acceptsRelay(relay)) {
                relayRefused_ = true;
                close("the line named a UDP relay address other than its own: " +
                      dataplane::formatEndpoint(relay));
                return false;
            }
            const sockaddr_in address = toSockaddr(relay);
            if (connect(relayFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                !loop_.watch(relayFd_, EPOLLIN, [this](std::uint32_t) { onRelayReadable(); })) {
                close("cannot reach the line's UDP relay");
                return false;
            }
            stage_ = Stage::Ready;
            loop_.cancel(setupTimer_);
            setupTimer_ = 0;
            const auto ready = callbacks_.ready;
            if (ready)
                ready();
            return true;
        }
        default:
            return true;
        }
    }
}

bool Socks5UdpAssociation::acceptsRelay(dataplane::Endpoint relay) const {
    if (relay.port == 0 || relay.address != settings_.socksServer.address)
        return false;
    // The line's own address passed the configuration's checks already; a line on loopback (a local
    // server) is the one case where loopback is where the line is.
    const bool lineOnLoopback = (relay.address.value >> 24) == 127;
    return lineOnLoopback || markedSocketMayReach(settings_, relay.address);
}

bool Socks5UdpAssociation::openRelaySocket() {
    relayFd_ = openMarkedSocket(AF_INET, SOCK_DGRAM, 0);
    if (relayFd_ < 0) {
        close("cannot open a UDP socket for the line");
        return false;
    }
    setBufferSizes(relayFd_, settings_.datagramBufferSize);
    // Sent from the address the control connection uses, and named in the request: a strict server
    // accepts datagrams only from the address and port the client announced.
    sockaddr_in local{};
    socklen_t length = sizeof local;
    getsockname(controlFd_, reinterpret_cast<sockaddr*>(&local), &length);
    local.sin_port = 0;
    if (bind(relayFd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(relayFd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close("cannot open a UDP socket for the line");
        return false;
    }
    const auto request = socks5::buildUdpAssociate(socks5::addressOf(fromSockaddr(local)));
    stage_ = Stage::AssociateReply;
    return request && sendControl(*request);
}

void Socks5UdpAssociation::onRelayReadable() {
    // Bounded rounds keep one busy association from starving the rest of the loop.
    for (int round = 0; round < 64 && stage_ == Stage::Ready; ++round) {
        const ssize_t count =
            recv(relayFd_, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (count < 0)
            return;
        if (std::size_t(count) > receiveBuffer_.size())
            continue; // larger than anything relayed: dropped
        const auto datagram = callbacks_.datagram;
        if (datagram)
            datagram(dataplane::ByteView(receiveBuffer_.data(), std::size_t(count)));
    }
}

void Socks5UdpAssociation::close(const std::string& reason) {
    if (stage_ == Stage::Closed)
        return;
    stage_ = Stage::Closed;
    loop_.cancel(setupTimer_);
    setupTimer_ = 0;
    loop_.closeWatched(controlFd_);
    loop_.closeWatched(relayFd_);
    // A copy: the owner may destroy this object, and with it callbacks_, from inside the call.
    const auto closed = callbacks_.closed;
    if (closed)
        closed(reason);
}

} // namespace forwarding
