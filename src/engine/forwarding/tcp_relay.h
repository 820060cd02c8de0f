#pragma once

#include "event_loop.h"

#include "wire_bytes.h"

#include <array>
#include <functional>

namespace forwarding {

// Moves the bytes of one proxied connection both ways between the application's accepted socket and
// the outbound socket. A side is read only while its peer takes what was read (back-pressure: at most
// one read's worth waits here per direction, and only while the peer is slow); an end of stream is
// passed on as a half-close; an error resets both. The bytes move from socket to socket through a
// pipe by splice(2), so they are not copied through this process; the pipes come from a small pool,
// and a relay holds one only while its peer has not taken everything read, so an idle connection
// holds no buffer at all. Where no pipe can be had, a read goes through one buffer the caller shares
// between all relays.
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
        int pipe[2] = {-1, -1};    // read from the peer into this pipe, not yet taken by this side
        std::size_t pipeRoom = 0;  // that pipe's capacity
        std::size_t piped = 0;     // bytes in that pipe
        bool pending() const { return !unsent.empty() || piped > 0; }
    };

    void onEvents(int index, std::uint32_t events);
    bool forward(int from);
    bool spliceRound(Side& source, Side& target, bool* more);
    bool copyRound(Side& source, Side& target, bool* more);
    bool flush(int to);
    bool flushPipe(Side& target);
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
