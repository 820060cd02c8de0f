/*
 * Dispatches epoll events to the handler stored for each descriptor, then runs the timers that
 * have come due, round after round until stopped. A watched descriptor lives both in the kernel's
 * epoll set and in handlers_, and a pending timer both in timers_, ordered by due time, and in
 * timerDue_, which finds it by id; each pair is changed together. The earliest timer decides how
 * long epoll_wait may sleep, and an eventfd cuts that sleep short when stop() is called.
 */
#include "event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

namespace forwarding {

EventLoop::EventLoop() {
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epollFd_ >= 0 && wakeFd_ >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd_;
        epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &event);
    }
}

// Closes only the loop's own two descriptors; those still watched stay open and remain their
// owners' to close.
EventLoop::~EventLoop() {
    if (wakeFd_ >= 0)
        close(wakeFd_);
    if (epollFd_ >= 0)
        close(epollFd_);
}

bool EventLoop::watch(int fd, std::uint32_t events, Handler handler) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    // The handler is stored only once the kernel accepts fd, so a refused call, such as one for an
    // fd already watched, leaves the existing handler in place.
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &event) != 0)
        return false;
    handlers_[fd] = std::make_shared<Handler>(std::move(handler));
    return true;
}

bool EventLoop::modify(int fd, std::uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    return epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &event) == 0;
}

void EventLoop::unwatch(int fd) {
    if (handlers_.erase(fd) > 0)
        epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
}

void EventLoop::closeWatched(int& fd) {
    if (fd < 0)
        return;
    // Unwatching comes first because epoll_ctl cannot remove a descriptor that is already closed.
    unwatch(fd);
    ::close(fd);
    fd = -1;
}

bool EventLoop::watchOrClose(int& fd, std::uint32_t events, Handler handler) {
    if (watch(fd, events, std::move(handler)))
        return true;
    closeWatched(fd);
    return false;
}

EventLoop::TimerId EventLoop::runAfter(Clock::duration delay, std::function<void()> callback) {
    const TimerId id = nextTimerId_++;
    const Clock::time_point due = Clock::now() + delay;
    // The id in the key keeps timers due at the same instant apart and runs them in the order they
    // were made.
    timers_.emplace(std::make_pair(due, id), std::move(callback));
    timerDue_.emplace(id, due);
    return id;
}

void EventLoop::cancel(TimerId id) {
    const auto found = timerDue_.find(id);
    if (found == timerDue_.end())
        return;
    timers_.erase(std::make_pair(found->second, id));
    timerDue_.erase(found);
}

void EventLoop::run() {
    std::array<epoll_event, 256> events{};
    while (!stopping_) {
        const int count = epoll_wait(epollFd_, events.data(), int(events.size()), nextTimeoutMs());
        // An interrupted wait returns -1 as well, but then the dispatch loop is skipped and due
        // timers still run.
        if (count < 0 && errno != EINTR)
            break;
        for (int i = 0; i < count && !stopping_; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd_) {
                std::uint64_t ignored = 0;
                // Reading resets the eventfd's counter; left unread, it would make every later
                // epoll_wait return at once.
                [[maybe_unused]] const ssize_t read = ::read(wakeFd_, &ignored, sizeof ignored);
                continue;
            }
            const auto found = handlers_.find(fd);
            if (found == handlers_.end())
                continue; // unwatched earlier in this round
            // Held by a copy: the handler may unwatch itself and so destroy the map's entry.
            const std::shared_ptr<Handler> handler = found->second;
            (*handler)(events[i].events);
        }
        runDueTimers();
    }
}

void EventLoop::stop() {
    // Both writes are safe from any thread; the eventfd wakes a loop that sleeps in epoll_wait.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void EventLoop::runDueTimers() {
    const Clock::time_point now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now && !stopping_) {
        auto first = timers_.begin();
        // Moved out and erased before the call, so the callback can arm or cancel timers freely;
        // cancelling its own id finds nothing.
        std::function<void()> callback = std::move(first->second);
        timerDue_.erase(first->first.second);
        timers_.erase(first);
        callback();
    }
}

// Gives epoll_wait its timeout: -1 sleeps until an event, 0 only polls. With 0.4 ms left the
// result is 1, where rounding down to 0 would spin until the timer is due.
int EventLoop::nextTimeoutMs() const {
    if (timers_.empty())
        return -1;
    const auto wait = timers_.begin()->first.first - Clock::now();
    if (wait <= Clock::duration::zero())
        return 0;
    // Rounded up, so that a timer is never woken for a moment before it is due.
    return int(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

} // namespace forwarding
