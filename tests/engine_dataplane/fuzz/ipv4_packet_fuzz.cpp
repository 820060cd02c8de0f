// libFuzzer target for the IPv4 packet views, the NAT rewrite and the RST builder; built and run by
// scripts/fuzz-dataplane. Besides never reading out of bounds, a rewrite must keep the checksums as
// right or as wrong as they were, and must agree with a full recompute.

#include "internet_checksum.h"
#include "ipv4_packet.h"
#include "packet_builder.h"
#include "packet_rewrite.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace dataplane;

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

bool inside(ByteView part, ByteView whole) {
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// Equal, except that a checksum may be 0x0000 on one side and 0xffff on the other: both are zero in
// one's complement and both verify.
bool sameUpToZeroChecksums(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i])
            continue;
        const bool zeroPair =
            i + 1 < a.size() && ((a[i] == 0 && a[i + 1] == 0 && b[i] == 0xff && b[i + 1] == 0xff) ||
                                 (a[i] == 0xff && a[i + 1] == 0xff && b[i] == 0 && b[i + 1] == 0));
        if (!zeroPair)
            return false;
        ++i;
    }
    return true;
}

void checkViews(ByteView bytes) {
    const auto parsed = parseIpv4Packet(bytes);
    const auto* packet = std::get_if<Ipv4Packet>(&parsed);
    if (!packet)
        return;
    if (!inside(packet->header, bytes) || !inside(packet->payload, bytes) || packet->header.size() < 20)
        finding("packet view outside the buffer");
    const auto tcpParsed = parseTcpSegment(*packet);
    if (const auto* tcp = std::get_if<TcpSegment>(&tcpParsed))
        if (!inside(tcp->payload, packet->payload) || tcp->headerLength < 20)
            finding("TCP view outside the packet");
    const auto udpParsed = parseUdpDatagram(*packet);
    if (const auto* udp = std::get_if<UdpDatagram>(&udpParsed))
        if (!inside(udp->payload, packet->payload))
            finding("UDP view outside the packet");
    const auto icmpParsed = parseIcmpMessage(*packet);
    if (const auto* icmp = std::get_if<IcmpMessage>(&icmpParsed))
        if (!inside(icmp->payload, packet->payload))
            finding("ICMP view outside the packet");
}

void checkRewrite(ByteView bytes) {
    // New endpoints from the input itself, so that the fuzzer steers them too.
    std::uint8_t seed[12] = {};
    std::memcpy(seed, bytes.data() + (bytes.size() > 12 ? bytes.size() - 12 : 0),
                std::min<std::size_t>(12, bytes.size()));
    const Endpoint source{{readU32(seed, 0)}, readU16(seed, 4)};
    const Endpoint destination{{readU32(seed, 6)}, readU16(seed, 10)};

    Bytes rewritten(bytes.begin(), bytes.end());
    const bool validBefore = checksumsValid(bytes);
    if (!rewriteEndpoints(rewritten, source, destination)) {
        if (!std::equal(rewritten.begin(), rewritten.end(), bytes.begin()))
            finding("refused rewrite changed the packet");
        return;
    }
    if (checksumsValid(rewritten) != validBefore)
        finding("rewrite changed whether the checksums add up");
    const Ipv4Packet packet = std::get<Ipv4Packet>(parseIpv4Packet(rewritten));
    if (packet.source != source.address || packet.destination != destination.address ||
        readU16(packet.payload, 0) != source.port || readU16(packet.payload, 2) != destination.port)
        finding("rewrite wrote the wrong endpoints");
    if (!validBefore)
        return;
    Bytes recomputed = rewritten;
    if (!recomputeChecksums(recomputed) || !checksumsValid(recomputed))
        finding("recompute failed on a rewritten packet");
    // A UDP datagram sent without a checksum keeps none, where a recompute adds one.
    const bool udpWithoutChecksum = packet.protocol == ip_protocol::udp && readU16(packet.payload, 6) == 0;
    if (!udpWithoutChecksum && !sameUpToZeroChecksums(rewritten, recomputed))
        finding("incremental checksums differ from a full recompute");
}

void checkReset(ByteView bytes) {
    const std::optional<Bytes> reset = buildResetForSyn(bytes);
    if (!reset)
        return;
    if (!checksumsValid(*reset))
        finding("reset with wrong checksums");
    const auto parsed = parseIpv4Packet(*reset);
    const auto* packet = std::get_if<Ipv4Packet>(&parsed);
    if (!packet)
        finding("reset does not parse");
    const auto segment = parseTcpSegment(*packet);
    const auto* tcp = std::get_if<TcpSegment>(&segment);
    if (!tcp || !tcp->has(tcp_flag::rst) || tcp->has(tcp_flag::syn) || !tcp->payload.empty())
        finding("reset is not a bare RST");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    checkViews(bytes);
    checkRewrite(bytes);
    checkReset(bytes);
    return 0;
}
