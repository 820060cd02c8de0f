#pragma once

#include <cstdint>

namespace forwarding {

// The firewall mark of the engine's own sockets: the routing rules send marked traffic around the
// adapter, so what the engine sends for the line, Direct traffic and real DNS never loops back into it.
constexpr std::uint32_t kBypassMark = 0x564d; // "VM"

// A non-blocking, close-on-exec socket carrying mark (SO_MARK, which needs CAP_NET_ADMIN). -1 with
// errno set when the socket cannot be made or marked: an unmarked socket would loop into the adapter.
int openMarkedSocket(int domain, int type, int protocol, std::uint32_t mark = kBypassMark);

} // namespace forwarding
