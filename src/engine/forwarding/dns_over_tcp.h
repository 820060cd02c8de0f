#pragma once

#include "accepted_connection.h"

#include "wire_bytes.h"

namespace forwarding {

// DNS over TCP to port 53 that entered the adapter (RFC 7766 framing: a two-byte length before every
// message), answered like the UDP queries: fake addresses by the engine, the other types by the real
// resolver over a marked TCP connection that this session opens when it first needs it. Answers go
// back whole, in the order they become ready. What the session holds is bounded whatever the peers do:
// the application is not read while answers wait for it or queries wait for the resolver, a resolver
// that does not accept within a few seconds or leaves queries unanswered ends the session, and so
// does a session idle for long.
class DnsOverTcp final : public AcceptedConnection {
public:
    DnsOverTcp(ConnectionContext context, int applicationFd, Ended ended);
    ~DnsOverTcp() override;

    void start() override;
    bool idleTooLong(EventLoop::Clock::time_point now) const override;
    void abort() override;

private:
    struct Stream {
        int fd = -1;
        bool watched = false;
        std::uint32_t interest = 0;
        bool connecting = false;
        dataplane::Bytes received;
        dataplane::Bytes unsent;
    };

    void onApplication(std::uint32_t events);
    void onResolver(std::uint32_t events);
    bool readInto(Stream& stream, bool& endOfStream);
    void answerQueries();
    bool mayReadQueries() const;
    void relayAnswers();
    bool openResolver();
    bool flush(Stream& stream);
    void updateInterest();
    void setInterest(Stream& stream, std::uint32_t interest, void (DnsOverTcp::*handler)(std::uint32_t));
    void end(bool reset);

    ConnectionContext context_;
    Stream application_;
    Stream resolver_;
    bool applicationEnded_ = false;
    std::size_t forwardedUnanswered_ = 0;
    Ended ended_;
    EventLoop::Clock::time_point lastActivity_;
    EventLoop::Clock::time_point lastAnswer_; // or the first query of those unanswered
    EventLoop::TimerId connectTimer_ = 0;
};

} // namespace forwarding
