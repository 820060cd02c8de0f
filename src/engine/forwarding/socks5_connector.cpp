#include "socks5_connector.h"

#include "socket_helpers.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>

namespace forwarding {

using namespace dataplane;

Socks5Connector::Socks5Connector(EventLoop& loop, Endpoint server, Socks5Handshake handshake,
                                 OutboundReady ready)
    : loop_(loop), server_(server), handshake_(std::move(handshake)), ready_(std::move(ready)) {}

Socks5Connector::~Socks5Connector() {
    loop_.closeWatched(fd_);
}

void Socks5Connector::start() {
    fd_ = connectMarkedTcp(server_);
    if (fd_ < 0 || !loop_.watch(fd_, EPOLLOUT, [this](std::uint32_t events) { onEvents(events); })) {
        fail("cannot open a connection to the line");
        return;
    }
}

void Socks5Connector::onEvents(std::uint32_t events) {
    if (!connected_) {
        if (pendingSocketError(fd_) != 0) {
            fail("the line cannot be reached");
            return;
        }
        connected_ = true;
        unsent_ = handshake_.greeting();
    }
    if ((events & EPOLLOUT) && !sendPending())
        return;
    if (events & (EPOLLIN | EPOLLERR | EPOLLHUP)) {
        std::array<std::uint8_t, 2048> buffer;
        const ssize_t received = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (received == 0) {
            fail("the line closed the connection during the handshake");
            return;
        }
        if (received < 0) {
            if (errno != EAGAIN && errno != EINTR)
                fail("the line's connection broke during the handshake");
            return;
        }
        Socks5Handshake::Step step = handshake_.onReceived(ByteView(buffer.data(), std::size_t(received)));
        if (step.status == Socks5Handshake::Step::Status::Refused) {
            fail(step.reason);
            return;
        }
        unsent_.insert(unsent_.end(), step.send.begin(), step.send.end());
        if (!sendPending())
            return;
        if (step.status == Socks5Handshake::Step::Status::Connected) {
            if (!unsent_.empty()) {
                fail("the line answered before it was asked");
                return;
            }
            loop_.unwatch(fd_);
            Outbound outbound{fd_, std::move(step.early), ""};
            fd_ = -1;
            finish(std::move(outbound));
            return;
        }
    }
    loop_.modify(fd_, unsent_.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT);
}

// False when the connection failed (and fail() was called).
bool Socks5Connector::sendPending() {
    while (!unsent_.empty()) {
        const ssize_t sent = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true;
            fail("the line's connection broke during the handshake");
            return false;
        }
        unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
    }
    return true;
}

void Socks5Connector::fail(const char* reason) {
    loop_.closeWatched(fd_);
    finish(Outbound{-1, {}, reason});
}

void Socks5Connector::finish(Outbound outbound) {
    // Moved out first: the callback may destroy this connector.
    OutboundReady ready = std::move(ready_);
    ready(std::move(outbound));
}

} // namespace forwarding
