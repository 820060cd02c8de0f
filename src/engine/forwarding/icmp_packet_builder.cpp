#include "icmp_packet_builder.h"

#include "internet_checksum.h"
#include "ipv4_packet.h"

#include <algorithm>

namespace forwarding {

namespace {
constexpr std::size_t kIpv4HeaderLength = 20;
constexpr std::size_t kIcmpHeaderLength = 8;
constexpr std::uint8_t kTtl = 64;
constexpr std::uint8_t kPortUnreachableCode = 3;
} // namespace

void buildIcmpPacket(dataplane::Bytes& out, dataplane::Ipv4Address source, dataplane::Ipv4Address destination,
                     std::uint8_t type, std::uint8_t code, std::uint32_t restOfHeader,
                     dataplane::ByteView payload) {
    const std::size_t total =
        std::min<std::size_t>(kIpv4HeaderLength + kIcmpHeaderLength + payload.size(), 0xffff);
    payload = payload.first(total - kIpv4HeaderLength - kIcmpHeaderLength);
    out.clear();
    out.push_back(0x45);
    out.push_back(0);
    dataplane::appendU16(out, std::uint16_t(total));
    dataplane::appendU16(out, 0);      // identification: the packet may not be fragmented (RFC 6864)
    dataplane::appendU16(out, 0x4000); // don't fragment
    out.push_back(kTtl);
    out.push_back(dataplane::ip_protocol::icmp);
    dataplane::appendU16(out, 0);
    dataplane::appendU32(out, source.value);
    dataplane::appendU32(out, destination.value);
    dataplane::writeU16(out, 10, dataplane::internetChecksum(dataplane::ByteView(out)));
    out.push_back(type);
    out.push_back(code);
    dataplane::appendU16(out, 0);
    dataplane::appendU32(out, restOfHeader);
    out.insert(out.end(), payload.begin(), payload.end());
    const auto icmp = dataplane::ByteView(out).subspan(kIpv4HeaderLength);
    dataplane::writeU16(out, kIpv4HeaderLength + 2, dataplane::internetChecksum(icmp));
}

void buildPortUnreachable(dataplane::Bytes& out, dataplane::Ipv4Address unreachable,
                          dataplane::Ipv4Address application, dataplane::ByteView ipHeader,
                          dataplane::ByteView ipPayload) {
    dataplane::Bytes quoted(ipHeader.begin(), ipHeader.end());
    const auto first = ipPayload.first(std::min<std::size_t>(ipPayload.size(), 8));
    quoted.insert(quoted.end(), first.begin(), first.end());
    buildIcmpPacket(out, unreachable, application, dataplane::icmp_type::destinationUnreachable,
                    kPortUnreachableCode, 0, quoted);
}

} // namespace forwarding
