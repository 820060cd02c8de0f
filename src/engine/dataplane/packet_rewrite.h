#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

// Address translation on packets in place, the heart of the NAT between the applications and the
// engine's listener, plus the full checksum computation it is verified against.
namespace dataplane {

// Makes a TCP or UDP packet travel from source to destination, updating the IPv4 header checksum and
// the transport checksum incrementally, so the cost does not grow with the payload. A UDP packet sent
// without a checksum (zero) keeps none. Returns false, with the packet untouched, for anything that
// does not parse as a TCP or UDP packet or is a fragment.
bool rewriteEndpoints(MutableByteView packet, Endpoint source, Endpoint destination);

// Recomputes the IPv4 header checksum and the TCP, UDP or ICMP checksum from scratch (any other
// protocol: the header only). False, with the packet untouched, for a fragment or a packet that does
// not parse.
bool recomputeChecksums(MutableByteView packet);

// True when the header checksum and the TCP, UDP (unless zero) or ICMP checksum add up. False for a
// fragment or a packet that does not parse.
bool checksumsValid(ByteView packet);

} // namespace dataplane
