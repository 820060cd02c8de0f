#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>

namespace forwarding {

// The data plane's single-threaded loop: descriptors watched with epoll and one-shot timers. Every
// handler runs on the loop's thread; stop() is the one call that may come from another thread.
class EventLoop {
public:
    using Clock = std::chrono::steady_clock;
    using Handler = std::function<void(std::uint32_t events)>; // epoll event bits
    using TimerId = std::uint64_t;

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // False when epoll or the wake-up descriptor could not be made; nothing else works then.
    bool valid() const { return epollFd_ >= 0 && wakeFd_ >= 0; }

    // Watches fd for events (EPOLLIN, EPOLLOUT, ...). A handler may unwatch its own or any other fd;
    // a handler removed during a round is not called for the rest of that round.
    bool watch(int fd, std::uint32_t events, Handler handler);
    bool modify(int fd, std::uint32_t events);
    void unwatch(int fd);
    // Unwatches fd and closes it; fd is -1 afterwards. Nothing for -1.
    void closeWatched(int& fd);
    // Watches a socket that is of no use unwatched: when it cannot be watched, it is closed and fd is -1.
    bool watchOrClose(int& fd, std::uint32_t events, Handler handler);

    TimerId runAfter(Clock::duration delay, std::function<void()> callback);
    void cancel(TimerId id);

    Clock::time_point now() const { return Clock::now(); }

    // Runs until stop(). Returns at once when stop() came first.
    void run();
    // Thread-safe: makes run() return after the handler it is in.
    void stop();

private:
    void runDueTimers();
    int nextTimeoutMs() const;

    int epollFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_ = false;
    std::unordered_map<int, std::shared_ptr<Handler>> handlers_;
    std::map<std::pair<Clock::time_point, TimerId>, std::function<void()>> timers_;
    std::unordered_map<TimerId, Clock::time_point> timerDue_;
    TimerId nextTimerId_ = 1;
};

} // namespace forwarding
