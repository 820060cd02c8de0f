#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <cstdint>

namespace forwarding {

// An ICMP/IPv4 packet from source to destination (TTL 64, don't fragment) with every checksum set,
// written into out, whose earlier contents are replaced: the loop reuses one buffer for all of them.
void buildIcmpPacket(dataplane::Bytes& out, dataplane::Ipv4Address source, dataplane::Ipv4Address destination,
                     std::uint8_t type, std::uint8_t code, std::uint32_t restOfHeader,
                     dataplane::ByteView payload);

// The port unreachable that a host without the port sends (RFC 1122 §3.2.2.1), from the datagram's
// destination, quoting its IP header and the first 8 bytes after it, so that the application's socket
// learns which of its datagrams failed.
void buildPortUnreachable(dataplane::Bytes& out, dataplane::Ipv4Address unreachable,
                          dataplane::Ipv4Address application, dataplane::ByteView ipHeader,
                          dataplane::ByteView ipPayload);

} // namespace forwarding
