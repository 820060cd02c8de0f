#include "adapter_offload.h"

#include "packet_rewrite.h"

#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cstring>

namespace forwarding {

using namespace dataplane;

namespace {

// struct virtio_net_hdr and its values from <linux/virtio_net.h>, which does not compile as C++ (a
// member named "class").
struct RawOffloadHeader {
    std::uint8_t flags;
    std::uint8_t gso_type;
    std::uint16_t hdr_len;
    std::uint16_t gso_size;
    std::uint16_t csum_start;
    std::uint16_t csum_offset;
};
static_assert(sizeof(RawOffloadHeader) == kOffloadHeaderSize);
constexpr std::uint8_t kNeedsChecksum = 1;
constexpr std::uint8_t kGsoNone = 0;
constexpr std::uint8_t kGsoTcpV4 = 1;
constexpr std::uint8_t kGsoEcn = 0x80;

constexpr std::size_t kTcpChecksumOffset = 16;

// Where the TCP header of an IPv4 TCP packet starts; zero for anything else.
std::size_t ipv4TcpHeaderStart(ByteView packet) {
    if (packet.size() < 20 || (packet[0] >> 4) != 4 || packet[9] != 6)
        return 0;
    return std::size_t(packet[0] & 0x0f) * 4;
}

} // namespace

bool adapterHasOffloadHeader(int fd) {
    ifreq request{};
    return ::ioctl(fd, TUNGETIFF, &request) == 0 && (request.ifr_flags & IFF_VNET_HDR) != 0;
}

OffloadHeader readOffloadHeader(ByteView bytes) {
    // The adapter speaks the host's byte order (no TUNSETVNETBE/LE was asked for).
    RawOffloadHeader raw{};
    std::memcpy(&raw, bytes.data(), sizeof raw);
    return {raw.flags, raw.gso_type, raw.hdr_len, raw.gso_size, raw.csum_start, raw.csum_offset};
}

OffloadedPacket prepareOffloadedPacket(const OffloadHeader& header, MutableByteView packet) {
    const bool partial = (header.flags & kNeedsChecksum) != 0;
    const std::size_t tcpStart = ipv4TcpHeaderStart(packet);
    const bool partialTcp = partial && tcpStart != 0 && header.checksumStart == tcpStart &&
                            header.checksumOffset == kTcpChecksumOffset;
    switch (header.gsoType & ~kGsoEcn) {
    case kGsoNone:
        if (!partial)
            return OffloadedPacket::plain;
        if (partialTcp)
            return OffloadedPacket::partialTcp;
        return completePartialChecksum(packet, header.checksumStart, header.checksumOffset)
                   ? OffloadedPacket::plain
                   : OffloadedPacket::drop;
    case kGsoTcpV4:
        return partialTcp ? OffloadedPacket::partialTcp : OffloadedPacket::drop;
    default:
        return OffloadedPacket::drop;
    }
}

} // namespace forwarding
