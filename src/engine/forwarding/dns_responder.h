#pragma once

#include "dns_id_table.h"
#include "dns_line_client.h"
#include "event_loop.h"
#include "fake_ip_pool.h"
#include "forwarding_settings.h"
#include "packet_writer.h"

namespace forwarding {

// DNS over UDP to port 53, whatever address the application asked (a resolver on the LAN included):
// answered with fake addresses by the engine, or carried through the line to the configured resolver
// and its reply relayed back, always from the address the application asked. Nothing asked here leaves
// the machine except through the line. A reply counts only when it carries the id the query went out
// with and answers the question asked; one larger than the application takes over UDP goes back
// truncated, so that it asks again over TCP.
class DnsResponder {
public:
    DnsResponder(EventLoop& loop, const ForwardingSettings& settings, dataplane::FakeIpPool& fakeIps,
                 const PacketWriter& write, dataplane::Bytes& packetBuffer);
    DnsResponder(const DnsResponder&) = delete;
    DnsResponder& operator=(const DnsResponder&) = delete;

    // False when the query is not this responder's to handle (fake addresses are off and there is no
    // resolver to carry it to): it then travels like any other datagram, by the rules.
    bool onQuery(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                 dataplane::ByteView message);

    std::size_t waitingCount() const { return waiting_.size(); }

private:
    void answer(dataplane::Endpoint application, dataplane::Endpoint askedServer, dataplane::ByteView reply);
    void carry(dataplane::Endpoint application, dataplane::Endpoint askedServer, dataplane::ByteView message);
    void onReply(dataplane::MutableByteView reply);

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    dataplane::FakeIpPool& fakeIps_;
    const PacketWriter& write_;
    dataplane::Bytes& packetBuffer_;
    dataplane::Bytes sendBuffer_;
    DnsIdTable waiting_;
    DnsLineClient line_;
};

} // namespace forwarding
