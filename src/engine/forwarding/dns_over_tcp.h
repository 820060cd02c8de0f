#pragma once

#include "accepted_connection.h"
#include "socks5_connector.h"

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <memory>

namespace forwarding {

// DNS over TCP to port 53 that entered the adapter (RFC 7766 framing: a two-byte length before every
// message), answered like the UDP queries: fake addresses by the engine, the other types by the real
// resolver, reached through the line (a SOCKS CONNECT to dns-server port 53) that this session opens
// when it first needs it, so no question leaves from the machine's own address. Without a resolver
// configured they are refused. Answers go back whole, in the order they become ready. What the session
// holds is bounded whatever the peers do: the application is not read while answers wait for it or
// queries wait for the resolver, a line that does not connect within a few seconds or a resolver that
// leaves queries unanswered ends the session, and so does a session idle for long.
class DnsOverTcp final : public AcceptedConnection {
public:
    // asker: the application's address, whose rate of new names the fake address pool counts.
    DnsOverTcp(ConnectionContext context, int applicationFd, dataplane::Ipv4Address asker, Ended ended);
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
    void onResolverConnected(Outbound outbound);
    bool flush(Stream& stream);
    void updateInterest();
    void setInterest(Stream& stream, std::uint32_t interest, void (DnsOverTcp::*handler)(std::uint32_t));
    void end(bool reset);

    ConnectionContext context_;
    dataplane::Ipv4Address asker_;
    std::unique_ptr<Socks5Connector> connector_;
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
