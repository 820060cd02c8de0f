#include "tcp_session.h"

#include "direct_connector.h"
#include "socket_helpers.h"
#include "socks5_connector.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace forwarding {

using namespace dataplane;

namespace {

// Connecting, resolving and the SOCKS5 handshake together; an application that waits longer has
// most likely given up already.
constexpr auto kConnectTimeLimit = std::chrono::seconds(10);
// A connection without a byte either way for this long has lost a peer that vanished without a word.
constexpr auto kIdleLimit = std::chrono::hours(2);
// Once one side has ended its stream, the other gets less time to finish.
constexpr auto kHalfClosedIdleLimit = std::chrono::minutes(5);

// Finds a line or destination that vanished without a word, which the idle limit alone would only
// notice after hours.
void enableKeepAlive(int fd) {
    const int on = 1, idle = 60, interval = 10, count = 6;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

} // namespace

TcpSession::TcpSession(ConnectionContext context, int applicationFd, Destination destination, Ended ended)
    : context_(context), applicationFd_(applicationFd), destination_(std::move(destination)),
      ended_(std::move(ended)) {}

TcpSession::~TcpSession() {
    if (connectTimer_ != 0)
        context_.loop.cancel(connectTimer_);
    if (applicationFd_ >= 0)
        closeWithReset(applicationFd_);
}

void TcpSession::start() {
    setNoDelay(applicationFd_);
    OutboundReady ready = [this](Outbound outbound) { onOutbound(std::move(outbound)); };
    const ForwardingSettings& settings = context_.settings;
    if (destination_.direct) {
        connector_ = std::make_unique<DirectConnector>(
            context_.loop, settings, context_.resolver,
            DirectConnector::Destination{destination_.name, destination_.endpoint}, std::move(ready));
    } else {
        const socks5::Address address =
            destination_.name ? socks5::addressOf(*destination_.name, destination_.endpoint.port)
                              : socks5::addressOf(destination_.endpoint);
        connector_ = std::make_unique<Socks5Connector>(
            context_.loop, settings.socksServer,
            Socks5Handshake(settings.socksUsername, settings.socksPassword, address), std::move(ready));
    }
    connectTimer_ = context_.loop.runAfter(kConnectTimeLimit, [this] {
        connectTimer_ = 0;
        end(true);
    });
    connector_->start();
}

void TcpSession::onOutbound(Outbound outbound) {
    if (connectTimer_ != 0) {
        context_.loop.cancel(connectTimer_);
        connectTimer_ = 0;
    }
    if (!ended_) { // ended by the time limit in the same round
        if (outbound.fd >= 0)
            ::close(outbound.fd);
        return;
    }
    if (outbound.fd < 0) {
        end(true);
        return;
    }
    enableKeepAlive(outbound.fd);
    const int applicationFd = applicationFd_;
    applicationFd_ = -1;
    relay_ = std::make_unique<TcpRelay>(context_.loop, applicationFd, outbound.fd, std::move(outbound.early),
                                        context_.scratch, [this] { end(false); });
    relay_->start();
}

bool TcpSession::idleTooLong(EventLoop::Clock::time_point now) const {
    if (!relay_)
        return false; // the connect time limit applies
    return now - relay_->lastActivity() > (relay_->halfClosed() ? kHalfClosedIdleLimit : kIdleLimit);
}

void TcpSession::abort() {
    if (relay_)
        relay_->abort();
    else
        end(true);
}

void TcpSession::end(bool reset) {
    // The connector and relay stay until this session is destroyed: this may run inside their calls.
    if (applicationFd_ >= 0) {
        reset ? closeWithReset(applicationFd_) : (void)::close(applicationFd_);
        applicationFd_ = -1;
    }
    if (connectTimer_ != 0) {
        context_.loop.cancel(connectTimer_);
        connectTimer_ = 0;
    }
    if (!ended_)
        return;
    Ended ended = std::move(ended_);
    ended_ = nullptr;
    ended();
}

} // namespace forwarding
