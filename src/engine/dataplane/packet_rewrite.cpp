/*
 * Changes addresses and ports inside an IPv4 packet, and finishes, rebuilds or checks its
 * checksums. Except for completePartialChecksum, which works on plain offsets, each public
 * operation first runs soundPacket and transportLayout, and writes nothing until both have
 * succeeded, so a refusal leaves the buffer as it was. rewriteEndpoints derives new checksums from
 * the old ones and the values that changed, while recomputeChecksums and checksumsValid sum the
 * covered bytes through transportSum.
 */
#include "packet_rewrite.h"

#include "internet_checksum.h"
#include "ipv4_packet.h"

#include <optional>

namespace dataplane {

namespace {

constexpr std::size_t kHeaderChecksumOffset = 10;
constexpr std::size_t kSourceOffset = 12;
constexpr std::size_t kDestinationOffset = 16;
constexpr std::size_t kTcpChecksumOffset = 16;
constexpr std::size_t kUdpChecksumOffset = 6;
constexpr std::size_t kIcmpChecksumOffset = 2;

// Where a transport checksum lives and which bytes it covers, once the packet is known to be sound.
struct TransportLayout {
    std::uint8_t protocol = 0;
    std::size_t offset = 0;         // start of the transport header in the packet
    std::size_t length = 0;         // bytes the checksum covers
    std::size_t checksumOffset = 0; // relative to the transport header
};

// Parses the transport header only to validate it, so that the fixed offsets used later are known
// to lie inside the packet. Another protocol is not an error: it gets a length of 0, and the
// callers decide whether the IPv4 header alone is enough for them.
std::optional<TransportLayout> transportLayout(const Ipv4Packet& packet) {
    const std::size_t offset = packet.header.size();
    switch (packet.protocol) {
    case ip_protocol::tcp:
        if (!std::holds_alternative<TcpSegment>(parseTcpSegment(packet)))
            return std::nullopt;
        return TransportLayout{packet.protocol, offset, packet.payload.size(), kTcpChecksumOffset};
    case ip_protocol::udp: {
        const auto parsed = parseUdpDatagram(packet);
        const auto* datagram = std::get_if<UdpDatagram>(&parsed);
        if (!datagram)
            return std::nullopt;
        // UDP's own length field bounds the checksum, not the IP payload: with 40 bytes of IP
        // payload and a UDP length of 30, only 30 bytes are covered.
        return TransportLayout{packet.protocol, offset, 8 + datagram->payload.size(), kUdpChecksumOffset};
    }
    case ip_protocol::icmp:
        if (!std::holds_alternative<IcmpMessage>(parseIcmpMessage(packet)))
            return std::nullopt;
        return TransportLayout{packet.protocol, offset, packet.payload.size(), kIcmpChecksumOffset};
    default:
        return TransportLayout{packet.protocol, offset, 0, 0};
    }
}

// The result is a copy, but its header and payload views still refer to the caller's bytes, which
// must outlive it.
std::optional<Ipv4Packet> soundPacket(ByteView bytes) {
    const auto parsed = parseIpv4Packet(bytes);
    const auto* packet = std::get_if<Ipv4Packet>(&parsed);
    if (!packet || packet->fragment)
        return std::nullopt;
    return *packet;
}

// ICMP over IPv4 has no pseudo-header, so its sum is the message alone. segment must be exactly
// the layout.length bytes of the transport part, since that length also enters the pseudo-header.
std::uint64_t transportSum(const Ipv4Packet& packet, const TransportLayout& layout, ByteView segment) {
    const std::uint64_t sum = addWords(segment);
    if (layout.protocol == ip_protocol::icmp)
        return sum;
    return addPseudoHeader(packet.source, packet.destination, layout.protocol, std::uint16_t(layout.length),
                           sum);
}

bool hasTransportChecksum(const TransportLayout& layout) {
    return layout.protocol == ip_protocol::tcp || layout.protocol == ip_protocol::udp ||
           layout.protocol == ip_protocol::icmp;
}

} // namespace

bool rewriteEndpoints(MutableByteView packet, Endpoint source, Endpoint destination,
                      TransportChecksum checksumKind) {
    const std::optional<Ipv4Packet> parsed = soundPacket(packet);
    if (!parsed)
        return false;
    const std::optional<TransportLayout> layout = transportLayout(*parsed);
    if (!layout || (layout->protocol != ip_protocol::tcp && layout->protocol != ip_protocol::udp))
        return false;

    const std::uint32_t oldSource = parsed->source.value;
    const std::uint32_t oldDestination = parsed->destination.value;
    // May run past the packet's total length, so only fields of the already parsed transport
    // header are touched through it.
    const MutableByteView transport = packet.subspan(layout->offset);
    const std::uint16_t oldSourcePort = readU16(transport, 0);
    const std::uint16_t oldDestinationPort = readU16(transport, 2);

    std::uint16_t headerChecksum = readU16(packet, kHeaderChecksumOffset);
    headerChecksum = adjustChecksum32(headerChecksum, oldSource, source.address.value);
    headerChecksum = adjustChecksum32(headerChecksum, oldDestination, destination.address.value);
    writeU16(packet, kHeaderChecksumOffset, headerChecksum);

    std::uint16_t checksum = readU16(transport, layout->checksumOffset);
    if (checksumKind == TransportChecksum::partial) {
        // The field holds the pseudo-header's sum uncomplemented: the same update on its complement.
        // The ports are not in it yet; whoever finishes the checksum adds them as they are then.
        checksum = std::uint16_t(~checksum);
        checksum = adjustChecksum32(checksum, oldSource, source.address.value);
        checksum = adjustChecksum32(checksum, oldDestination, destination.address.value);
        // Complementing back restores the plain sum. A field of 0x1234 becomes 0xedcb, an address
        // word raised by one makes that 0xedca, and 0x1235 is stored.
        writeU16(transport, layout->checksumOffset, std::uint16_t(~checksum));
    } else if (layout->protocol == ip_protocol::tcp || checksum != 0) {
        // The addresses enter the transport checksum through the pseudo-header. A UDP packet with a
        // zero checksum has none and keeps none.
        checksum = adjustChecksum32(checksum, oldSource, source.address.value);
        checksum = adjustChecksum32(checksum, oldDestination, destination.address.value);
        // A checksum falls by what the covered words gain: port 80 (0x0050) replaced by 8080
        // (0x1f90) adds 0x1f40, so 0x5000 becomes 0x30c0.
        checksum = adjustChecksum(checksum, oldSourcePort, source.port);
        checksum = adjustChecksum(checksum, oldDestinationPort, destination.port);
        // Zero on the wire means "no checksum" for UDP; the same sum is sent as all ones.
        if (layout->protocol == ip_protocol::udp && checksum == 0)
            checksum = 0xffff;
        writeU16(transport, layout->checksumOffset, checksum);
    }

    writeU32(packet, kSourceOffset, source.address.value);
    writeU32(packet, kDestinationOffset, destination.address.value);
    writeU16(transport, 0, source.port);
    writeU16(transport, 2, destination.port);
    return true;
}

bool completePartialChecksum(MutableByteView packet, std::size_t start, std::size_t fieldOffset) {
    // Written as subtractions because start + fieldOffset could wrap around. In a 60-byte packet
    // with start 20, offset 38 leaves the two bytes the field needs, while 39 leaves one and is
    // refused.
    if (start > packet.size() || fieldOffset > packet.size() - start ||
        packet.size() - start - fieldOffset < 2)
        return false;
    const MutableByteView covered = packet.subspan(start);
    // The field is summed along with the rest on purpose: it holds the pseudo-header's sum, and
    // zeroing it first would lose the addresses. Bytes up to the end of the view count, so the
    // view must end where the packet does.
    writeU16(covered, fieldOffset, finishChecksum(addWords(covered)));
    return true;
}

bool recomputeChecksums(MutableByteView packet) {
    const std::optional<Ipv4Packet> parsed = soundPacket(packet);
    if (!parsed)
        return false;
    const std::optional<TransportLayout> layout = transportLayout(*parsed);
    if (!layout)
        return false;

    const std::size_t headerLength = parsed->header.size();
    // The sum covers the checksum field itself, so the old value has to be cleared first; the same
    // holds for the transport field below.
    writeU16(packet, kHeaderChecksumOffset, 0);
    writeU16(packet, kHeaderChecksumOffset, internetChecksum(packet.first(headerLength)));

    if (!hasTransportChecksum(*layout))
        return true;
    const MutableByteView segment = packet.subspan(layout->offset, layout->length);
    writeU16(segment, layout->checksumOffset, 0);
    // A UDP packet that arrived with a zero checksum gets a real one here, unlike in
    // rewriteEndpoints.
    std::uint16_t checksum = finishChecksum(transportSum(*parsed, *layout, segment));
    if (layout->protocol == ip_protocol::udp && checksum == 0)
        checksum = 0xffff;
    writeU16(segment, layout->checksumOffset, checksum);
    return true;
}

bool checksumsValid(ByteView packet) {
    const std::optional<Ipv4Packet> parsed = soundPacket(packet);
    if (!parsed)
        return false;
    const std::optional<TransportLayout> layout = transportLayout(*parsed);
    if (!layout)
        return false;
    // Summing data together with its own stored checksum gives all ones, whose complement is 0:
    // words adding up to 0x1234 carry 0xedcb, and the total is 0xffff. The transport check at the
    // end relies on the same property.
    if (internetChecksum(parsed->header) != 0)
        return false;
    if (!hasTransportChecksum(*layout))
        return true;
    const ByteView segment = packet.subspan(layout->offset, layout->length);
    if (layout->protocol == ip_protocol::udp && readU16(segment, layout->checksumOffset) == 0)
        return true;
    return finishChecksum(transportSum(*parsed, *layout, segment)) == 0;
}

} // namespace dataplane
