#pragma once

#include "event_loop.h"
#include "forwarding_settings.h"
#include "ipv4_packet.h"
#include "packet_writer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>

namespace forwarding {

struct IcmpEchoLimits {
    std::size_t maximumWaiting = 1024;
    std::chrono::steady_clock::duration timeout = std::chrono::seconds(10);
};

// Pings through the adapter, so that a latency measured while connected is still the real one: an
// echo request to a real address is sent again from the engine on a marked ICMP socket (around the
// adapter), and the reply written back into the adapter as the pinged host's own, with the
// application's identifier, sequence number and the payload that came back.
//
// A fake address is not pinged: it stands for a name that only the line resolves, and ICMP cannot
// go through a SOCKS5 line. Answering in the engine's place would report a round trip of a few
// microseconds to a host that was never reached, so the request is dropped and the ping times out,
// as it does for any host that does not answer.
//
// Nor is an address that a marked socket must not reach (markedSocketMayReach): an echo request to the
// adapter's own network would go around the main table straight back into the adapter and be relayed
// again, round and round; one to loopback would make the root engine answer for the machine itself.
class IcmpEchoRelay {
public:
    IcmpEchoRelay(EventLoop& loop, const ForwardingSettings& settings, PacketWriter write,
                  IcmpEchoLimits limits = {});
    ~IcmpEchoRelay();
    IcmpEchoRelay(const IcmpEchoRelay&) = delete;
    IcmpEchoRelay& operator=(const IcmpEchoRelay&) = delete;

    // An echo request as classifyAdapterPacket sorts it out.
    void onEchoRequest(const dataplane::Ipv4Packet& packet, const dataplane::IcmpMessage& message);

    std::size_t waitingCount() const { return waiting_.size(); }

private:
    struct Waiting {
        dataplane::Ipv4Address application;
        std::uint16_t identifier = 0;
        std::uint16_t sequence = 0;
        EventLoop::Clock::time_point deadline;
    };

    bool openSocket();
    void onReadable();
    void onReply(dataplane::Ipv4Address from, const std::uint8_t* icmp, std::size_t length);
    void expire(EventLoop::Clock::time_point now);
    void scheduleExpiry();
    static std::uint64_t keyOf(dataplane::Ipv4Address destination, std::uint16_t sequence) {
        return (std::uint64_t(destination.value) << 16) | sequence;
    }

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    PacketWriter write_;
    IcmpEchoLimits limits_;
    int fd_ = -1;
    bool raw_ = false;                // a raw socket sees the IP header and every echo reply of the host
    std::uint16_t ourIdentifier_ = 0; // on a raw socket: the identifier that marks our own requests
    std::uint16_t nextSequence_ = 0;
    // By the pinged address and the sequence number the request went out with.
    std::unordered_map<std::uint64_t, Waiting> waiting_;
    std::deque<std::pair<EventLoop::Clock::time_point, std::uint64_t>> deadlines_; // in sending order
    EventLoop::TimerId expiryTimer_ = 0;
    dataplane::Bytes buffer_;  // replies as they are received
    dataplane::Bytes request_; // the echo request as it is sent again
    dataplane::Bytes packet_;  // the reply as it is written into the adapter
};

} // namespace forwarding
