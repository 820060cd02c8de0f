#pragma once

#include "dns_id_table.h"
#include "event_loop.h"
#include "fake_ip_pool.h"
#include "forwarding_settings.h"
#include "packet_writer.h"

#include <unordered_map>

namespace forwarding {

// DNS over UDP to port 53, whatever address the application asked (a resolver on the LAN included):
// answered with fake addresses, or forwarded to the real resolver and its reply relayed back, always
// from the address the application asked. Each forwarded query leaves on a marked socket of its own,
// from a port the kernel picks at random, with a random id; a reply counts only when it comes to that
// socket from the resolver with that id and the question asked. A forged answer would have to guess
// all of them.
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
    void onReadable(int fd);
    void closeSocket(int fd);
    void scheduleSweep();
    void closeAbandonedSockets();

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    dataplane::FakeIpPool& fakeIps_;
    const PacketWriter& write_;
    dataplane::Bytes& receiveBuffer_;
    dataplane::Bytes& packetBuffer_;
    dataplane::Bytes sendBuffer_;
    DnsIdTable waiting_;
    std::unordered_map<int, std::uint16_t> sockets_; // each query's socket, and its id
    EventLoop::TimerId sweepTimer_ = 0;
};

} // namespace forwarding
