#pragma once

#include "wire_bytes.h"

#include <functional>

namespace forwarding {

// Writes one whole IPv4 or IPv6 packet into the adapter, towards the applications. Called on the loop
// thread; the bytes are only borrowed for the call.
using PacketWriter = std::function<void(dataplane::ByteView packet)>;

} // namespace forwarding
