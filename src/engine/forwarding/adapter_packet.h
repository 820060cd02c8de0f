#pragma once

#include "ipv4_packet.h"
#include "wire_bytes.h"

#include <variant>

namespace forwarding {

// What a packet read from the adapter is, as far as the data plane cares. Views refer into the
// caller's buffer.
struct TcpPacket {
    dataplane::Ipv4Packet ip;
    dataplane::TcpSegment tcp;
};
struct UdpPacket {
    dataplane::Ipv4Packet ip;
    dataplane::UdpDatagram udp;
};
struct EchoRequestPacket {
    dataplane::Ipv4Packet ip;
    dataplane::IcmpMessage icmp;
};
struct Ipv6Packet {};
// Fragments (never reassembled), other protocols, ICMP other than echo requests, and anything that
// does not parse.
struct DroppedPacket {};

using AdapterPacket = std::variant<DroppedPacket, TcpPacket, UdpPacket, EchoRequestPacket, Ipv6Packet>;

AdapterPacket classifyAdapterPacket(dataplane::ByteView bytes);

} // namespace forwarding
