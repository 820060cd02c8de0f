#pragma once

#include "creation_rate.h"
#include "dns_responder.h"
#include "event_loop.h"
#include "fake_ip_pool.h"
#include "forwarding_settings.h"
#include "ipv4_packet.h"
#include "name_resolver.h"
#include "packet_writer.h"
#include "udp_session.h"

#include <chrono>
#include <list>
#include <memory>
#include <unordered_map>

namespace forwarding {

struct UdpRelayLimits {
    // Each session holds up to three descriptors (a Direct socket, the association's control
    // connection and its UDP socket); the cap keeps a flood from many ports within the engine's share.
    std::size_t maximumSessions = 256;
    std::chrono::steady_clock::duration idleTimeout = std::chrono::seconds(60);
    // A session that nothing ever came back through is closed sooner.
    std::chrono::steady_clock::duration unansweredIdleTimeout = std::chrono::seconds(10);
    // A session active this recently is never closed for a new one.
    std::chrono::steady_clock::duration protectedFor = std::chrono::seconds(30);
    // New sessions: a burst of this many, then so many a second.
    double creationBurst = 256;
    double creationsPerSecond = 64;
};

// Every UDP datagram that enters the adapter: DNS to port 53 to the DnsResponder, the rest to a
// session per application socket, closed after the idle time-out. Nothing here queues without a
// bound: a datagram that cannot go at once (a full socket buffer, a session past its pending bytes) is
// dropped, as UDP allows.
//
// Every local process shares the one source address, so the relay cannot tell them apart and gives no
// process a quota of its own. Instead, a flood from many ports cannot push anyone else's conversation
// out: when the table is full, a new session takes the place of the least recently used session that
// never got an answer (what a port scan or a flood leaves behind), or else of one idle for longer than
// protectedFor; when there is none, the new datagram is dropped. Creation is rate-limited, so a flood
// also cannot churn through the unanswered sessions of others faster than they would expire anyway.
class UdpRelay {
public:
    UdpRelay(EventLoop& loop, const ForwardingSettings& settings, dataplane::FakeIpPool& fakeIps,
             PacketWriter write, UdpRelayLimits limits = {});
    ~UdpRelay();
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    void onDatagram(const dataplane::Ipv4Packet& packet, const dataplane::UdpDatagram& datagram);

    std::size_t sessionCount() const { return sessions_.size(); }
    std::size_t waitingDnsQueries() const { return dns_.waitingCount(); }

private:
    using Recency = std::list<std::shared_ptr<UdpSession>>; // most recently used first

    UdpSession* sessionFor(dataplane::Endpoint application);
    bool makeRoom();
    void refuse(const dataplane::Ipv4Packet& packet);
    void scheduleSweep();
    void sweepIdleSessions();

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    dataplane::FakeIpPool& fakeIps_;
    PacketWriter write_;
    UdpRelayLimits limits_;
    dataplane::Bytes receiveBuffer_;
    dataplane::Bytes sendBuffer_;
    dataplane::Bytes packetBuffer_; // every packet the relay writes into the adapter, one at a time
    NameResolver resolver_;
    DnsResponder dns_;
    UdpLineStatus line_;
    dataplane::CreationRate creations_;
    Recency recency_;
    std::unordered_map<dataplane::Endpoint, Recency::iterator> sessions_;
    EventLoop::TimerId sweepTimer_ = 0;
};

} // namespace forwarding
