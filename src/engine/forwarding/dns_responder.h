#pragma once

#include "dns_id_table.h"
#include "event_loop.h"
#include "fake_ip_pool.h"
#include "forwarding_settings.h"
#include "packet_writer.h"

namespace forwarding {

// DNS over UDP to port 53, whatever address the application asked (a resolver on the LAN included):
// answered with fake addresses, or forwarded to the real resolver on a marked socket and its reply
// relayed back, always from the address the application asked.
class DnsResponder {
public:
    DnsResponder(EventLoop& loop, const ForwardingSettings& settings, dataplane::FakeIpPool& fakeIps,
                 const PacketWriter& write, dataplane::Bytes& receiveBuffer, dataplane::Bytes& packetBuffer);
    ~DnsResponder();
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    // False when the query is not this responder's to handle (fake addresses are off, or there is no
    // resolver to forward to): it then travels like any other datagram, by the rules.
    bool onQuery(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                 dataplane::ByteView message);

    std::size_t waitingCount() const { return waiting_.size(); }

private:
    void forward(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                 dataplane::ByteView message);
    bool openSocket();
    void onReadable();

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    dataplane::FakeIpPool& fakeIps_;
    const PacketWriter& write_;
    dataplane::Bytes& receiveBuffer_;
    dataplane::Bytes& packetBuffer_;
    dataplane::Bytes sendBuffer_;
    DnsIdTable waiting_;
    int fd_ = -1;
};

} // namespace forwarding
