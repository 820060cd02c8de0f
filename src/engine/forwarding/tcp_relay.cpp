#include "tcp_relay.h"

#include "socket_helpers.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace forwarding {

using namespace dataplane;

namespace {

// Reads per readiness event, so that one fast connection cannot hold the loop from the others.
constexpr int kReadsPerEvent = 4;

} // namespace

TcpRelay::TcpRelay(EventLoop& loop, int applicationFd, int outboundFd, Bytes early, MutableByteView scratch,
                   Finished finished)
    : loop_(loop), scratch_(scratch), finished_(std::move(finished)), lastActivity_(loop.now()) {
    sides_[0].fd = applicationFd;
    sides_[1].fd = outboundFd;
    sides_[0].unsent = std::move(early);
}

TcpRelay::~TcpRelay() {
    for (Side& side : sides_) {
        if (side.watched)
            loop_.unwatch(side.fd);
        if (side.fd >= 0)
            ::close(side.fd);
    }
}

void TcpRelay::start() {
    if (!flush(0))
        return;
    updateInterest(0);
    updateInterest(1);
}

void TcpRelay::abort() {
    finish(true);
}

void TcpRelay::onEvents(int index, std::uint32_t events) {
    Side& side = sides_[index];
    if (side.fd < 0)
        return;
    if ((events & EPOLLOUT) && !flush(index))
        return;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (side.interest & EPOLLIN)) {
        if (!forward(index))
            return;
    } else if ((events & EPOLLERR) && pendingSocketError(side.fd) != 0) {
        finish(true);
        return;
    }
    if (done()) {
        finish(false);
        return;
    }
    updateInterest(index);
    updateInterest(1 - index);
}

// False when the relay has finished.
bool TcpRelay::forward(int from) {
    Side& source = sides_[from];
    Side& target = sides_[1 - from];
    for (int round = 0; round < kReadsPerEvent && target.unsent.empty() && !source.ended; ++round) {
        const ssize_t received = ::recv(source.fd, scratch_.data(), scratch_.size(), 0);
        if (received < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            finish(true);
            return false;
        }
        lastActivity_ = loop_.now();
        if (received == 0) {
            source.ended = true;
            passOnEnd(1 - from);
            break;
        }
        const ssize_t sent = ::send(target.fd, scratch_.data(), std::size_t(received), MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EINTR) {
            finish(true);
            return false;
        }
        const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
        if (taken < std::size_t(received))
            target.unsent.assign(scratch_.begin() + std::ptrdiff_t(taken), scratch_.begin() + received);
        if (std::size_t(received) < scratch_.size())
            break; // the socket is most likely drained; don't pay for a recv that says EAGAIN
    }
    return true;
}

// False when the relay has finished.
bool TcpRelay::flush(int to) {
    Side& target = sides_[to];
    if (target.unsent.empty())
        return true;
    const ssize_t sent = ::send(target.fd, target.unsent.data(), target.unsent.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        finish(true);
        return false;
    }
    lastActivity_ = loop_.now();
    if (std::size_t(sent) < target.unsent.size()) {
        target.unsent.erase(target.unsent.begin(), target.unsent.begin() + sent);
        return true;
    }
    // Given back, not kept: a connection that waits holds no memory.
    Bytes().swap(target.unsent);
    if (sides_[1 - to].ended)
        passOnEnd(to);
    return true;
}

void TcpRelay::passOnEnd(int to) {
    Side& target = sides_[to];
    if (target.shutDown || !target.unsent.empty())
        return;
    ::shutdown(target.fd, SHUT_WR);
    target.shutDown = true;
}

void TcpRelay::updateInterest(int index) {
    Side& side = sides_[index];
    if (side.fd < 0)
        return; // finished
    std::uint32_t interest = 0;
    if (!side.ended && sides_[1 - index].unsent.empty())
        interest |= EPOLLIN;
    if (!side.unsent.empty())
        interest |= EPOLLOUT;
    if (interest == side.interest && side.watched == (interest != 0))
        return;
    side.interest = interest;
    // Unwatched rather than watched for nothing: epoll reports a hang-up even then, over and over.
    if (interest == 0) {
        if (side.watched)
            loop_.unwatch(side.fd);
        side.watched = false;
    } else if (side.watched) {
        loop_.modify(side.fd, interest);
    } else {
        side.watched =
            loop_.watch(side.fd, interest, [this, index](std::uint32_t events) { onEvents(index, events); });
        if (!side.watched)
            finish(true);
    }
}

bool TcpRelay::done() const {
    return sides_[0].ended && sides_[1].ended && sides_[0].unsent.empty() && sides_[1].unsent.empty();
}

void TcpRelay::finish(bool reset) {
    for (Side& side : sides_) {
        if (side.watched)
            loop_.unwatch(side.fd);
        side.watched = false;
        if (side.fd >= 0)
            reset ? closeWithReset(side.fd) : (void)::close(side.fd);
        side.fd = -1;
    }
    if (!finished_)
        return;
    Finished finished = std::move(finished_);
    finished_ = nullptr;
    finished();
}

} // namespace forwarding
