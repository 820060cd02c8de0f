#include "tcp_relay.h"

#include "socket_helpers.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace forwarding {

using namespace dataplane;

namespace {

// Reads per readiness event, so that one fast connection cannot hold the loop from the others.
constexpr int kReadsPerEvent = 4;
// What one splice may move: larger than the default 64 KiB halves the calls of a bulk transfer.
constexpr int kPipeBytes = 256 * 1024;
// Empty pipes kept for the next relay that needs one; the rest are closed.
constexpr std::size_t kIdlePipes = 32;

struct Pipe {
    int fds[2] = {-1, -1};
    std::size_t room = 0;
};

// Empty pipes, shared by the relays of this thread's loop: a short connection then costs no pipe of its
// own, and a relay holds one only while its peer is slower than its source.
std::vector<Pipe>& idlePipes() {
    thread_local std::vector<Pipe> pipes;
    return pipes;
}

bool takePipe(Pipe* taken) {
    std::vector<Pipe>& idle = idlePipes();
    if (!idle.empty()) {
        *taken = idle.back();
        idle.pop_back();
        return true;
    }
    if (::pipe2(taken->fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return false;
    const int room = ::fcntl(taken->fds[1], F_SETPIPE_SZ, kPipeBytes);
    taken->room = std::size_t(room > 0 ? room : ::fcntl(taken->fds[1], F_GETPIPE_SZ));
    return true;
}

void closePipe(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0)
            ::close(fds[i]);
        fds[i] = -1;
    }
}

// Only an empty pipe goes back: what another relay reads into it must be all that is in it.
void givePipeBack(int fds[2], std::size_t room) {
    std::vector<Pipe>& idle = idlePipes();
    if (idle.size() >= kIdlePipes) {
        closePipe(fds);
        return;
    }
    idle.push_back(Pipe{{fds[0], fds[1]}, room});
    fds[0] = fds[1] = -1;
}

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
        closePipe(side.pipe);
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
    bool more = true;
    for (int round = 0; round < kReadsPerEvent && more && !target.pending() && !source.ended; ++round) {
        if (target.pipe[0] < 0) {
            Pipe pipe;
            if (takePipe(&pipe)) {
                target.pipe[0] = pipe.fds[0];
                target.pipe[1] = pipe.fds[1];
                target.pipeRoom = pipe.room;
            }
        }
        const bool alive = target.pipe[0] >= 0 ? spliceRound(source, target, &more) : copyRound(source, target, &more);
        if (!alive)
            return false;
    }
    return true;
}

// One read from source into target's pipe, and on at once to target. False when the relay has finished.
bool TcpRelay::spliceRound(Side& source, Side& target, bool* more) {
    const ssize_t received =
        ::splice(source.fd, nullptr, target.pipe[1], nullptr, target.pipeRoom, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (received < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            *more = false;
            givePipeBack(target.pipe, target.pipeRoom);
            return true;
        }
        finish(true);
        return false;
    }
    lastActivity_ = loop_.now();
    if (received == 0) {
        *more = false;
        givePipeBack(target.pipe, target.pipeRoom);
        source.ended = true;
        passOnEnd(int(&target - sides_.data()));
        return true;
    }
    target.piped = std::size_t(received);
    if (!flushPipe(target))
        return false;
    // The socket is most likely drained; don't pay for a read that says EAGAIN.
    *more = std::size_t(received) == target.pipeRoom;
    return true;
}

// One read through the shared buffer, for want of a pipe. False when the relay has finished.
bool TcpRelay::copyRound(Side& source, Side& target, bool* more) {
    const ssize_t received = ::recv(source.fd, scratch_.data(), scratch_.size(), 0);
    if (received < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            *more = false;
            return true;
        }
        finish(true);
        return false;
    }
    lastActivity_ = loop_.now();
    if (received == 0) {
        *more = false;
        source.ended = true;
        passOnEnd(int(&target - sides_.data()));
        return true;
    }
    const ssize_t sent = ::send(target.fd, scratch_.data(), std::size_t(received), MSG_NOSIGNAL);
    if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        finish(true);
        return false;
    }
    const std::size_t taken = sent < 0 ? 0 : std::size_t(sent);
    if (taken < std::size_t(received))
        target.unsent.assign(scratch_.begin() + std::ptrdiff_t(taken), scratch_.begin() + received);
    *more = std::size_t(received) == scratch_.size();
    return true;
}

// Moves what the pipe holds on to target; the pipe goes back to the pool once empty. False when the
// relay has finished.
bool TcpRelay::flushPipe(Side& target) {
    while (target.piped > 0) {
        const ssize_t sent =
            ::splice(target.pipe[0], nullptr, target.fd, nullptr, target.piped, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (sent < 0) {
            if (errno == EAGAIN)
                return true;
            if (errno == EINTR)
                continue;
            finish(true);
            return false;
        }
        target.piped -= std::size_t(sent);
    }
    givePipeBack(target.pipe, target.pipeRoom);
    return true;
}

// False when the relay has finished.
bool TcpRelay::flush(int to) {
    Side& target = sides_[to];
    if (!target.pending())
        return true;
    if (target.piped > 0) {
        if (!flushPipe(target))
            return false;
        lastActivity_ = loop_.now();
        if (target.piped > 0)
            return true;
    } else {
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
    }
    if (sides_[1 - to].ended)
        passOnEnd(to);
    return true;
}

void TcpRelay::passOnEnd(int to) {
    Side& target = sides_[to];
    if (target.shutDown || target.pending())
        return;
    ::shutdown(target.fd, SHUT_WR);
    target.shutDown = true;
}

void TcpRelay::updateInterest(int index) {
    Side& side = sides_[index];
    if (side.fd < 0)
        return; // finished
    std::uint32_t interest = 0;
    if (!side.ended && !sides_[1 - index].pending())
        interest |= EPOLLIN;
    if (side.pending())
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
    return sides_[0].ended && sides_[1].ended && !sides_[0].pending() && !sides_[1].pending();
}

void TcpRelay::finish(bool reset) {
    for (Side& side : sides_) {
        if (side.watched)
            loop_.unwatch(side.fd);
        side.watched = false;
        if (side.fd >= 0)
            reset ? closeWithReset(side.fd) : (void)::close(side.fd);
        side.fd = -1;
        // A pipe with bytes of a connection that is gone would hand them to the next one.
        closePipe(side.pipe);
        side.piped = 0;
    }
    if (!finished_)
        return;
    Finished finished = std::move(finished_);
    finished_ = nullptr;
    finished();
}

} // namespace forwarding
