#pragma once

#include "accepted_connection.h"
#include "outbound_connector.h"
#include "tcp_relay.h"

#include "ipv4_address.h"

#include <memory>
#include <optional>
#include <string>

namespace forwarding {

// One application connection carried to its destination: through the line (SOCKS5 CONNECT, by name
// for a fake address) or directly, then relayed. A destination that cannot be reached in time, or
// that the line refuses, resets the application's connection, which sees it refused.
class TcpSession final : public AcceptedConnection {
public:
    struct Destination {
        dataplane::Endpoint endpoint;
        std::optional<std::string> name; // for a fake address: the name it stands for
        bool direct = false;
    };

    TcpSession(ConnectionContext context, int applicationFd, Destination destination, Ended ended);
    ~TcpSession() override;

    void start() override;
    bool idleTooLong(EventLoop::Clock::time_point now) const override;
    void abort() override;

private:
    void onOutbound(Outbound outbound);
    void end(bool reset);

    ConnectionContext context_;
    int applicationFd_;
    Destination destination_;
    Ended ended_;
    std::unique_ptr<OutboundConnector> connector_;
    std::unique_ptr<TcpRelay> relay_;
    EventLoop::TimerId connectTimer_ = 0;
};

} // namespace forwarding
