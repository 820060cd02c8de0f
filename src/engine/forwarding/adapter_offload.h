#pragma once

#include "wire_bytes.h"

#include <cstddef>
#include <cstdint>

namespace forwarding {

// An adapter opened with segmentation offload puts a virtio_net_hdr before every packet, both ways.
// The kernel then hands over TCP packets of up to 64 KiB with their checksum left partial, and takes
// them back the same way, so one read and one write carry what would otherwise be dozens of packets.
constexpr std::size_t kOffloadHeaderSize = 10;

struct OffloadHeader {
    std::uint8_t flags = 0;
    std::uint8_t gsoType = 0;
    std::uint16_t headerLength = 0;
    std::uint16_t segmentSize = 0;
    std::uint16_t checksumStart = 0;
    std::uint16_t checksumOffset = 0;
};

// True when the adapter behind fd reads and writes packets behind an offload header.
bool adapterHasOffloadHeader(int fd);

// bytes holds at least kOffloadHeaderSize bytes.
OffloadHeader readOffloadHeader(dataplane::ByteView bytes);

enum class OffloadedPacket {
    // An ordinary packet with complete checksums, as without offload.
    plain,
    // An IPv4 TCP packet, perhaps many segments in one, whose checksum is left partial: the NAT
    // rewrites it as it is and it goes back into the adapter behind the header it came with.
    partialTcp,
    // Something the data plane cannot take apart (another kind of segmentation, a checksum outside
    // the packet).
    drop,
};

// Sorts a packet read behind header. A partial checksum of anything but IPv4 TCP is finished here, in
// place, so the UDP, ICMP and IPv6 paths see the packets they would see without offload.
OffloadedPacket prepareOffloadedPacket(const OffloadHeader& header, dataplane::MutableByteView packet);

} // namespace forwarding
