#pragma once

#include "event_loop.h"
#include "outbound_connector.h"
#include "socks5_handshake.h"

#include "ipv4_address.h"

namespace forwarding {

// A CONNECT through the line on a marked socket, without blocking the loop: connect, greeting, login,
// request, reply. Any refusal, garbage or early end of the line's side ends in a failed Outbound;
// the caller bounds the time it may take.
class Socks5Connector final : public OutboundConnector {
public:
    Socks5Connector(EventLoop& loop, dataplane::Endpoint server, Socks5Handshake handshake,
                    OutboundReady ready);
    ~Socks5Connector() override;

    void start() override;

private:
    void onEvents(std::uint32_t events);
    bool sendPending();
    void finish(Outbound outbound);
    void fail(const char* reason);

    EventLoop& loop_;
    dataplane::Endpoint server_;
    Socks5Handshake handshake_;
    OutboundReady ready_;
    int fd_ = -1;
    bool connected_ = false;
    dataplane::Bytes unsent_;
};

} // namespace forwarding
