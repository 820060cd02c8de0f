#pragma once

#include "wire_bytes.h"

#include <functional>

namespace forwarding {

// How a connection leaves the engine once the application's side is accepted: through the line or
// directly. A connector calls its callback exactly once, and may be destroyed inside that call.
struct Outbound {
    int fd = -1;            // connected, non-blocking, marked; -1 when the destination is refused
    dataplane::Bytes early; // bytes that already arrived for the application
    const char* failure = "";
};

using OutboundReady = std::function<void(Outbound outbound)>;

class OutboundConnector {
public:
    virtual ~OutboundConnector() = default;
    virtual void start() = 0;
};

} // namespace forwarding
