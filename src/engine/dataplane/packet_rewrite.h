#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

// Address translation on packets in place, the heart of the NAT between the applications and the
// engine's listener, plus the full checksum computation it is verified against.
namespace dataplane {

// What the transport checksum field of a packet holds.
enum class TransportChecksum {
    // The finished checksum over pseudo-header, header and payload, as on the wire.
    complete,
    // Left for the network card to finish (the kernel's CHECKSUM_PARTIAL, handed over by an adapter
    // with segmentation offload): the folded, uncomplemented sum of the pseudo-header alone. Whoever
    // finishes it adds the transport header and payload, or the segments cut from the packet.
    partial,
};

// Makes a TCP or UDP packet travel from source to destination, updating the IPv4 header checksum and
// the transport checksum incrementally, so the cost does not grow with the payload. A UDP packet sent
// without a complete checksum (zero) keeps none. Returns false, with the packet untouched, for
// anything that does not parse as a TCP or UDP packet or is a fragment.
bool rewriteEndpoints(MutableByteView packet, Endpoint source, Endpoint destination,
                      TransportChecksum checksum = TransportChecksum::complete);

// Finishes a partial checksum as a network card would: the one's-complement sum from start to the end
// of the packet, stored complemented at start + fieldOffset. False, with the packet untouched, when
// the field lies outside the packet.
bool completePartialChecksum(MutableByteView packet, std::size_t start, std::size_t fieldOffset);

// Recomputes the IPv4 header checksum and the TCP, UDP or ICMP checksum from scratch (any other
// protocol: the header only). False, with the packet untouched, for a fragment or a packet that does
// not parse.
bool recomputeChecksums(MutableByteView packet);

// True when the header checksum and the TCP, UDP (unless zero) or ICMP checksum add up. False for a
// fragment or a packet that does not parse.
bool checksumsValid(ByteView packet);

} // namespace dataplane
