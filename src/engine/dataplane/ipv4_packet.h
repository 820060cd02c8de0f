#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <cstddef>
#include <cstdint>
#include <variant>

// Read-only views of IPv4 packets as the adapter hands them over, and of the TCP, UDP and ICMP
// headers inside. Every length field is checked against the bytes actually there before anything is
// read; a view only refers into the caller's buffer.
namespace dataplane {

namespace ip_protocol {
constexpr std::uint8_t icmp = 1;
constexpr std::uint8_t tcp = 6;
constexpr std::uint8_t udp = 17;
} // namespace ip_protocol

namespace tcp_flag {
constexpr std::uint8_t fin = 0x01;
constexpr std::uint8_t syn = 0x02;
constexpr std::uint8_t rst = 0x04;
constexpr std::uint8_t psh = 0x08;
constexpr std::uint8_t ack = 0x10;
constexpr std::uint8_t urg = 0x20;
} // namespace tcp_flag

enum class PacketError {
    Truncated,       // fewer bytes than a header, or than its own header length, needs
    NotIpv4,         // the version field is not 4
    BadHeaderLength, // IHL below 5 words, or a TCP data offset below 5 words or past the segment
    BadTotalLength,  // the IPv4 total length is shorter than the header or longer than the bytes read
    BadUdpLength,    // the UDP length is shorter than its header or longer than the IP payload
    WrongProtocol,   // a TCP/UDP/ICMP view was asked of a packet carrying something else
    Fragment,        // a transport view was asked of a fragment, whose headers cannot be trusted alone
};

const char* describe(PacketError error);

struct Ipv4Packet {
    Ipv4Address source;
    Ipv4Address destination;
    std::uint8_t protocol = 0;
    std::uint8_t ttl = 0;
    std::uint16_t identification = 0;
    std::uint16_t headerChecksum = 0;
    // More fragments set or a non-zero offset. The engine does not reassemble: the caller drops these.
    bool fragment = false;
    bool dontFragment = false;
    ByteView header;  // IHL * 4 bytes, options included
    ByteView payload; // up to the total length; bytes past it in the buffer are not part of the packet
};

std::variant<Ipv4Packet, PacketError> parseIpv4Packet(ByteView bytes);

struct TcpSegment {
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint32_t sequence = 0;
    std::uint32_t acknowledgement = 0;
    std::uint8_t flags = 0; // tcp_flag bits
    std::uint16_t window = 0;
    std::uint16_t checksum = 0;
    std::size_t headerLength = 0; // data offset * 4, options included
    ByteView payload;

    bool has(std::uint8_t flag) const { return (flags & flag) != 0; }
};

std::variant<TcpSegment, PacketError> parseTcpSegment(const Ipv4Packet& packet);

struct UdpDatagram {
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;
    std::uint16_t checksum = 0; // 0: the sender computed none
    ByteView payload;           // as the UDP length field bounds it
};

std::variant<UdpDatagram, PacketError> parseUdpDatagram(const Ipv4Packet& packet);

struct IcmpMessage {
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint16_t checksum = 0;
    std::uint32_t restOfHeader = 0; // identifier and sequence number for an echo
    ByteView payload;

    std::uint16_t identifier() const { return std::uint16_t(restOfHeader >> 16); }
    std::uint16_t sequence() const { return std::uint16_t(restOfHeader); }
};

namespace icmp_type {
constexpr std::uint8_t echoReply = 0;
constexpr std::uint8_t destinationUnreachable = 3;
constexpr std::uint8_t echoRequest = 8;
} // namespace icmp_type

std::variant<IcmpMessage, PacketError> parseIcmpMessage(const Ipv4Packet& packet);

} // namespace dataplane
