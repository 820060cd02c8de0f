#pragma once

#include "event_loop.h"

#include "wire_bytes.h"

#include <array>
#include <functional>

namespace forwarding {

// Moves the bytes of one proxied connection both ways between the application's accepted socket and
// the outbound socket. A side is read only while its peer takes what was read (back-pressure: at most
// one read's worth waits here per direction, and only while the peer is slow); an end of stream is
// passed on as a half-close; an error resets both. Reads go through one buffer the caller shares
// between all relays, so an idle connection holds no buffer at all.
class TcpRelay {
public:
    using Finished = std::function<void()>;

    // Takes both descriptors. early goes to the application before anything else.
    TcpRelay(EventLoop& loop, int applicationFd, int outboundFd, dataplane::Bytes early,
             dataplane::MutableByteView scratch, Finished finished);
    ~TcpRelay();
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    void start();
    // Ends the connection with a reset on both sides, as when the idle time ran out.
    void abort();

    EventLoop::Clock::time_point lastActivity() const { return lastActivity_; }
    // One side has ended its stream and the other not yet.
    bool halfClosed() const { return sides_[0].ended != sides_[1].ended; }

private:
    struct Side {
        int fd = -1;
        bool ended = false;    // read its end of stream
        bool shutDown = false; // its write side is shut (the peer's end passed on)
        bool watched = false;
        std::uint32_t interest = 0;
        dataplane::Bytes unsent; // read from the peer, not yet taken by this side
    };

    void onEvents(int index, std::uint32_t events);
    bool forward(int from);
    bool flush(int to);
    void passOnEnd(int to);
    void updateInterest(int index);
    bool done() const;
    void finish(bool reset);

    EventLoop& loop_;
    std::array<Side, 2> sides_; // 0: the application, 1: the outbound
    dataplane::MutableByteView scratch_;
    Finished finished_;
    EventLoop::Clock::time_point lastActivity_;
};

} // namespace forwarding
