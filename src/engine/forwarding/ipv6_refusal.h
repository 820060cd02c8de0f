#pragma once

#include "wire_bytes.h"

#include <optional>

namespace forwarding {

// The engine carries IPv4 only. IPv6 is routed into the adapter so that it cannot leak around the line,
// and every IPv6 attempt is refused at once, so that applications fall back to IPv4 without waiting
// for a time-out: a TCP segment gets a RST (as a closed port answers), UDP an ICMPv6 port unreachable,
// anything else an ICMPv6 "administratively prohibited".
//
// Nothing for what must not be answered (an ICMPv6 error, a redirect or neighbour discovery, a RST, a
// packet from the unspecified or a multicast source or to a multicast destination, a later fragment)
// nor for junk: a truncated packet, extension headers that run past it, a wrong transport checksum.
std::optional<dataplane::Bytes> refuseIpv6Packet(dataplane::ByteView packet);

} // namespace forwarding
