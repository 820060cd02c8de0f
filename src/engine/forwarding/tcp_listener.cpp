#include "tcp_listener.h"

#include "dns_over_tcp.h"
#include "socket_helpers.h"
#include "tcp_session.h"

#include "route_rules.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace forwarding {

using namespace dataplane;

namespace {

// Short connections arrive in bursts; the kernel caps this at net.core.somaxconn.
constexpr int kBacklog = 4096;
// One read of a relay; large enough for bulk transfers to move in few system calls.
constexpr std::size_t kScratchSize = 128 * 1024;
constexpr auto kSweepInterval = std::chrono::seconds(10);
// When the process is out of descriptors, accepting pauses instead of spinning on a full backlog.
constexpr auto kAcceptPause = std::chrono::milliseconds(200);
constexpr std::uint16_t kDnsPort = 53;
constexpr std::size_t kMostDnsOverTcpSessions = 256;

} // namespace

TcpListener::Opened TcpListener::open(EventLoop& loop, const ForwardingSettings& settings,
                                      FakeIpPool& fakeIps, NatTable& natTable) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {nullptr, std::string("cannot open the TCP listener: ") + std::strerror(errno)};
    // The adapter's address only: nothing outside the adapter can reach the listener.
    sockaddr_in address = toSockaddr({settings.adapterAddress, 0});
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, kBacklog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int code = errno;
        ::close(fd);
        return {nullptr,
                "cannot listen on " + formatAddress(settings.adapterAddress) + ": " + std::strerror(code)};
    }
    std::unique_ptr<TcpListener> listener(
        new TcpListener(loop, settings, fakeIps, natTable, fd, fromSockaddr(address)));
    if (!loop.watch(fd, EPOLLIN, [raw = listener.get()](std::uint32_t) { raw->onAcceptable(); }))
        return {nullptr, "cannot watch the TCP listener"};
    return {std::move(listener), {}};
}

TcpListener::TcpListener(EventLoop& loop, const ForwardingSettings& settings, FakeIpPool& fakeIps,
                         NatTable& natTable, int fd, Endpoint endpoint)
    : loop_(loop), settings_(settings), fakeIps_(fakeIps), natTable_(natTable), fd_(fd), endpoint_(endpoint),
      scratch_(kScratchSize), resolver_(loop, settings.dnsServer) {
    sweepTimer_ = loop_.runAfter(kSweepInterval, [this] { sweep(); });
}

TcpListener::~TcpListener() {
    loop_.cancel(sweepTimer_);
    loop_.cancel(resumeTimer_);
    connections_.clear();
    loop_.unwatch(fd_);
    ::close(fd_);
}

void TcpListener::onAcceptable() {
    // Everything waiting, so that a burst of connections costs one wake-up.
    for (int i = 0; i < 256; ++i) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd =
            ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                loop_.unwatch(fd_);
                resumeTimer_ = loop_.runAfter(kAcceptPause, [this] {
                    resumeTimer_ = 0;
                    loop_.watch(fd_, EPOLLIN, [this](std::uint32_t) { onAcceptable(); });
                });
            }
            return; // EAGAIN, or a connection that died in the backlog
        }
        acceptOne(fd, fromSockaddr(peer));
    }
}

void TcpListener::acceptOne(int fd, Endpoint peer) {
    // Only the NAT's rewritten connections are ours; the port must be one it handed out.
    const std::optional<NatFlow> flow =
        peer.address == settings_.portalAddress ? natTable_.accept(peer.port) : std::nullopt;
    if (!flow) {
        closeWithReset(fd);
        return;
    }
    std::unique_ptr<AcceptedConnection> connection = connectionFor(fd, *flow, peer.port);
    if (!connection) {
        closeWithReset(fd);
        natTable_.close(peer.port, loop_.now());
        return;
    }
    AcceptedConnection& started = *connection;
    connections_[peer.port] = std::move(connection);
    started.start();
}

std::unique_ptr<AcceptedConnection> TcpListener::connectionFor(int fd, const NatFlow& flow,
                                                               std::uint16_t port) {
    const ConnectionContext context{loop_, settings_, fakeIps_, resolver_, scratch_};
    AcceptedConnection::Ended ended = [this, port] { this->ended(port); };
    // DNS is the engine's whenever it has fake addresses or a resolver to carry questions to.
    if ((settings_.fakeIpForAll || settings_.dnsServer) && flow.destination.port == kDnsPort) {
        // Each session may hold some 150 KiB for a client that does not read its answers: the number
        // of them bounds what all of them hold together. One more is refused at once; UDP still answers.
        if (dnsSessions_.size() >= kMostDnsOverTcpSessions)
            return nullptr;
        dnsSessions_.insert(port);
        return std::make_unique<DnsOverTcp>(context, fd, flow.application.address, std::move(ended));
    }

    TcpSession::Destination destination{flow.destination, std::nullopt, false};
    RouteTarget target;
    if (isFakeAddress(flow.destination.address)) {
        // Recycled since the SYN: the name is gone, and with it the way to route the connection.
        destination.name = fakeIps_.nameFor(flow.destination.address);
        if (!destination.name)
            return nullptr;
        target.name = destination.name;
    } else {
        target.address = flow.destination.address;
    }
    destination.direct = decideRoute(settings_.rules, target) == RouteDecision::Direct;
    return std::make_unique<TcpSession>(context, fd, std::move(destination), std::move(ended));
}

void TcpListener::ended(std::uint16_t port) {
    natTable_.close(port, loop_.now());
    dnsSessions_.erase(port);
    // Destroyed later: this runs inside the connection's own calls.
    loop_.runAfter(std::chrono::milliseconds(0), [this, port] { connections_.erase(port); });
}

void TcpListener::sweep() {
    const EventLoop::Clock::time_point now = loop_.now();
    natTable_.expire(now);
    std::vector<AcceptedConnection*> idle;
    for (const auto& [port, connection] : connections_)
        if (connection->idleTooLong(now))
            idle.push_back(connection.get());
    for (AcceptedConnection* connection : idle)
        connection->abort();
    sweepTimer_ = loop_.runAfter(kSweepInterval, [this] { sweep(); });
}

} // namespace forwarding
