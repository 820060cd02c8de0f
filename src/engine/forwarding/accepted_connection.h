#pragma once

#include "event_loop.h"
#include "forwarding_settings.h"
#include "name_resolver.h"

#include "fake_ip_pool.h"
#include "wire_bytes.h"

#include <functional>

namespace forwarding {

// What every connection the listener accepted shares with it.
struct ConnectionContext {
    EventLoop& loop;
    const ForwardingSettings& settings;
    dataplane::FakeIpPool& fakeIps;
    NameResolver& resolver;             // names of Direct destinations behind fake addresses
    dataplane::MutableByteView scratch; // one read's buffer, shared by all connections of the loop
};

// A connection accepted from the listener, from its start to its end. ended is called once, when
// both its sockets are closed; the connection is destroyed later, never inside one of its calls.
class AcceptedConnection {
public:
    using Ended = std::function<void()>;

    virtual ~AcceptedConnection() = default;
    virtual void start() = 0;
    // Time for the periodic sweep to end a connection nobody uses any more (a peer that vanished).
    virtual bool idleTooLong(EventLoop::Clock::time_point now) const = 0;
    virtual void abort() = 0;
};

} // namespace forwarding
