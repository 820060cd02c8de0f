#pragma once

#include "forwarding_settings.h"
#include "ipv4_address.h"

#include <cstdint>

namespace forwarding {

// The firewall mark of the engine's own sockets: the routing rules send marked traffic around the
// adapter, so what the engine sends for the line, Direct traffic and real DNS never loops back into it.
constexpr std::uint32_t kBypassMark = 0x564d; // "VM"

// A non-blocking, close-on-exec socket carrying mark (SO_MARK, which needs CAP_NET_ADMIN). -1 with
// errno set when the socket cannot be made or marked: an unmarked socket would loop into the adapter.
int openMarkedSocket(int domain, int type, int protocol, std::uint32_t mark = kBypassMark);

// Whether a marked socket may carry traffic to `to` for an application (a Direct connection or
// datagram, a relayed echo request) or for a relay address the line named. Marked traffic takes the
// main table, and there the adapter's own network leads straight back into the adapter, and so does
// the fake range, so one packet would turn into a loop that eats descriptors and a core. Loopback,
// "this network" (0.0.0.0/8, which the kernel delivers locally), multicast, broadcast and the reserved
// range are no host out there: sent by the root engine they would reach the machine's own services on
// the word of a resolver's or the line's answer. The configured line and resolver are not subject to
// this: the configuration reader has already refused them inside the adapter's and the fake range.
bool markedSocketMayReach(const ForwardingSettings& settings, dataplane::Ipv4Address to);

} // namespace forwarding
