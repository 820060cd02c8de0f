/*
 * Builds two kinds of IPv4 packet: a TCP reset answering a SYN, and a UDP datagram around a given
 * payload. Both let writeIpv4Header start the buffer with a finished 20-byte header, append the
 * transport header with a zero checksum field, then sum it with the pseudo-header and patch the
 * result in. The order matters, because the IPv4 checksum is taken over whatever the buffer holds
 * at that moment, which must be the header alone.
 */
#include "packet_builder.h"

#include "internet_checksum.h"
#include "ipv4_packet.h"

namespace dataplane {

namespace {

constexpr std::size_t kIpv4HeaderLength = 20;
constexpr std::size_t kTcpHeaderLength = 20;
constexpr std::size_t kUdpHeaderLength = 8;
constexpr std::size_t kMaximumPacket = 0xffff;
constexpr std::uint8_t kTtl = 64;

// Identification 0 is fine for a packet that may not be fragmented (RFC 6864). Replaces what bytes held.
void writeIpv4Header(Bytes& bytes, Ipv4Address source, Ipv4Address destination, std::uint8_t protocol,
                     std::size_t payloadLength) {
    bytes.clear();
    bytes.reserve(kIpv4HeaderLength + payloadLength);
    // Version 4 and a header length of 5 words, which is 20 bytes without options.
    bytes.push_back(0x45);
    bytes.push_back(0);
    appendU16(bytes, std::uint16_t(kIpv4HeaderLength + payloadLength));
    appendU16(bytes, 0);
    // Don't-fragment set, more-fragments clear, offset 0.
    appendU16(bytes, 0x4000);
    bytes.push_back(kTtl);
    bytes.push_back(protocol);
    appendU16(bytes, 0);
    appendU32(bytes, source.value);
    appendU32(bytes, destination.value);
    writeU16(bytes, 10, internetChecksum(bytes));
}

} // namespace

std::optional<Bytes> buildResetForSyn(ByteView synPacket) {
    const auto parsedPacket = parseIpv4Packet(synPacket);
    const auto* packet = std::get_if<Ipv4Packet>(&parsedPacket);
    if (!packet)
        return std::nullopt;
    const auto parsedSegment = parseTcpSegment(*packet);
    const auto* syn = std::get_if<TcpSegment>(&parsedSegment);
    if (!syn || !syn->has(tcp_flag::syn) || syn->has(tcp_flag::rst))
        return std::nullopt;

    std::uint32_t sequence = 0;
    std::uint32_t acknowledgement = 0;
    std::uint8_t flags = tcp_flag::rst;
    if (syn->has(tcp_flag::ack)) {
        // The ACK flag stays clear on this path, so the acknowledgement field goes out as 0.
        sequence = syn->acknowledgement;
    } else {
        // SYN and FIN each take one sequence number besides the data.
        const std::uint32_t length =
            std::uint32_t(syn->payload.size()) + 1 + (syn->has(tcp_flag::fin) ? 1 : 0);
        // Unsigned arithmetic wraps as TCP sequence numbers do: a bare SYN at 1000 is acknowledged
        // with 1001, one at 0xffffffff with 0.
        acknowledgement = syn->sequence + length;
        flags |= tcp_flag::ack;
    }

    Bytes bytes;
    writeIpv4Header(bytes, packet->destination, packet->source, ip_protocol::tcp, kTcpHeaderLength);
    const std::size_t tcp = bytes.size();
    appendU16(bytes, syn->destinationPort);
    appendU16(bytes, syn->sourcePort);
    appendU32(bytes, sequence);
    appendU32(bytes, acknowledgement);
    // The data offset sits in the upper four bits: 20 / 4 = 5 words gives 0x50.
    bytes.push_back(std::uint8_t((kTcpHeaderLength / 4) << 4));
    bytes.push_back(flags);
    appendU16(bytes, 0); // window
    appendU16(bytes, 0); // checksum, below
    appendU16(bytes, 0); // urgent pointer
    const std::uint64_t sum =
        addPseudoHeader(packet->destination, packet->source, ip_protocol::tcp,
                        std::uint16_t(kTcpHeaderLength), addWords(ByteView(bytes).subspan(tcp)));
    writeU16(bytes, tcp + 16, finishChecksum(sum));
    return bytes;
}

// payload must not be a view into out, which is cleared before the payload is copied.
bool buildUdpPacket(Bytes& out, Endpoint source, Endpoint destination, ByteView payload) {
    // The most that fits is 65,535 - 20 - 8 = 65,507 bytes. The bound also keeps the 16-bit length
    // casts further down from cutting anything off.
    if (payload.size() > kMaximumPacket - kIpv4HeaderLength - kUdpHeaderLength) {
        out.clear();
        return false;
    }
    const std::size_t udpLength = kUdpHeaderLength + payload.size();
    writeIpv4Header(out, source.address, destination.address, ip_protocol::udp, udpLength);
    const std::size_t udp = out.size();
    appendU16(out, source.port);
    appendU16(out, destination.port);
    appendU16(out, std::uint16_t(udpLength));
    appendU16(out, 0); // checksum, below
    out.insert(out.end(), payload.begin(), payload.end());
    const std::uint64_t sum = addPseudoHeader(source.address, destination.address, ip_protocol::udp,
                                              std::uint16_t(udpLength), addWords(ByteView(out).subspan(udp)));
    std::uint16_t checksum = finishChecksum(sum);
    // Zero would read as "no checksum"; the same sum is sent as all ones.
    writeU16(out, udp + 6, checksum == 0 ? 0xffff : checksum);
    return true;
}

} // namespace dataplane
