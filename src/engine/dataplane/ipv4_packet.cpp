/*
 * Reads an IPv4 packet and then the TCP, UDP or ICMP header inside it, checking each length before
 * the bytes it covers are read. parseIpv4Packet comes first; the three transport parsers take its
 * result, pass it through checkTransport and work on its payload. Headers and payloads in the
 * results are views into the caller's bytes, which must outlive them, and checksums are handed on
 * as received.
 */
#include "ipv4_packet.h"

#include <optional>

namespace dataplane {

namespace {

constexpr std::size_t kMinimumIpv4Header = 20;
constexpr std::size_t kMinimumTcpHeader = 20;
constexpr std::size_t kUdpHeader = 8;
constexpr std::size_t kIcmpHeader = 8;

std::optional<PacketError> checkTransport(const Ipv4Packet& packet, std::uint8_t protocol) {
    if (packet.protocol != protocol)
        return PacketError::WrongProtocol;
    // A later fragment starts in the middle of the data, so its first bytes are not a transport
    // header, and a first fragment lacks the rest of its data. Both are refused.
    if (packet.fragment)
        return PacketError::Fragment;
    return std::nullopt;
}

} // namespace

const char* describe(PacketError error) {
    switch (error) {
    case PacketError::Truncated:
        return "truncated header";
    case PacketError::NotIpv4:
        return "not IPv4";
    case PacketError::BadHeaderLength:
        return "bad header length";
    case PacketError::BadTotalLength:
        return "bad total length";
    case PacketError::BadUdpLength:
        return "bad UDP length";
    case PacketError::WrongProtocol:
        return "other protocol";
    case PacketError::Fragment:
        return "fragment";
    }
    return "unknown error";
}

std::variant<Ipv4Packet, PacketError> parseIpv4Packet(ByteView bytes) {
    if (bytes.empty())
        return PacketError::Truncated;
    // Tested before the minimum length, so a short packet of another version is reported as
    // NotIpv4 and not as Truncated.
    if ((bytes[0] >> 4) != 4)
        return PacketError::NotIpv4;
    if (bytes.size() < kMinimumIpv4Header)
        return PacketError::Truncated;
    // The low four bits count 32-bit words: 5 gives the minimum of 20 bytes, 15 the maximum of 60.
    const std::size_t headerLength = std::size_t(bytes[0] & 0x0f) * 4;
    if (headerLength < kMinimumIpv4Header)
        return PacketError::BadHeaderLength;
    if (headerLength > bytes.size())
        return PacketError::Truncated;
    const std::size_t totalLength = readU16(bytes, 2);
    // Bytes beyond the total length are allowed and left out of the payload. The lower bound keeps
    // the subtraction for the payload size from wrapping around.
    if (totalLength < headerLength || totalLength > bytes.size())
        return PacketError::BadTotalLength;

    const std::uint16_t flagsAndOffset = readU16(bytes, 6);
    Ipv4Packet packet;
    packet.identification = readU16(bytes, 4);
    packet.dontFragment = (flagsAndOffset & 0x4000) != 0;
    // The last fragment has the more-fragments bit clear and shows only by its offset, so both are
    // tested.
    packet.fragment = (flagsAndOffset & 0x2000) != 0 || (flagsAndOffset & 0x1fff) != 0;
    packet.ttl = bytes[8];
    packet.protocol = bytes[9];
    packet.headerChecksum = readU16(bytes, 10);
    packet.source = {readU32(bytes, 12)};
    packet.destination = {readU32(bytes, 16)};
    packet.header = bytes.first(headerLength);
    packet.payload = bytes.subspan(headerLength, totalLength - headerLength);
    return packet;
}

std::variant<TcpSegment, PacketError> parseTcpSegment(const Ipv4Packet& packet) {
    if (const auto error = checkTransport(packet, ip_protocol::tcp))
        return *error;
    const ByteView bytes = packet.payload;
    if (bytes.size() < kMinimumTcpHeader)
        return PacketError::Truncated;
    // The upper four bits count 32-bit words: 0x80 means 32 bytes, so the payload starts after 12
    // bytes of options.
    const std::size_t headerLength = std::size_t(bytes[12] >> 4) * 4;
    if (headerLength < kMinimumTcpHeader || headerLength > bytes.size())
        return PacketError::BadHeaderLength;

    TcpSegment segment;
    segment.sourcePort = readU16(bytes, 0);
    segment.destinationPort = readU16(bytes, 2);
    segment.sequence = readU32(bytes, 4);
    segment.acknowledgement = readU32(bytes, 8);
    segment.flags = bytes[13];
    segment.window = readU16(bytes, 14);
    segment.checksum = readU16(bytes, 16);
    segment.headerLength = headerLength;
    segment.payload = bytes.subspan(headerLength);
    return segment;
}

std::variant<UdpDatagram, PacketError> parseUdpDatagram(const Ipv4Packet& packet) {
    if (const auto error = checkTransport(packet, ip_protocol::udp))
        return *error;
    const ByteView bytes = packet.payload;
    if (bytes.size() < kUdpHeader)
        return PacketError::Truncated;
    const std::size_t length = readU16(bytes, 4);
    // The UDP length covers its own header and may be less than the IPv4 payload: a length of 12
    // in a 20-byte payload yields 4 bytes of data, and the other 8 are ignored.
    if (length < kUdpHeader || length > bytes.size())
        return PacketError::BadUdpLength;

    UdpDatagram datagram;
    datagram.sourcePort = readU16(bytes, 0);
    datagram.destinationPort = readU16(bytes, 2);
    datagram.checksum = readU16(bytes, 6);
    datagram.payload = bytes.subspan(kUdpHeader, length - kUdpHeader);
    return datagram;
}

std::variant<IcmpMessage, PacketError> parseIcmpMessage(const Ipv4Packet& packet) {
    if (const auto error = checkTransport(packet, ip_protocol::icmp))
        return *error;
    const ByteView bytes = packet.payload;
    if (bytes.size() < kIcmpHeader)
        return PacketError::Truncated;

    IcmpMessage message;
    message.type = bytes[0];
    message.code = bytes[1];
    message.checksum = readU16(bytes, 2);
    message.restOfHeader = readU32(bytes, 4);
    // ICMP has no length field of its own, so the message runs to the end of the IPv4 payload.
    message.payload = bytes.subspan(kIcmpHeader);
    return message;
}

} // namespace dataplane
