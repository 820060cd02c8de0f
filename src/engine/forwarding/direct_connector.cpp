/*
 * Turns a destination into a connected descriptor without blocking: an optional name lookup, an
 * address check, a connect on a marked socket, then a wait for the loop to report the outcome.
 * Success and failure both end in finish, which passes an Outbound holding either the descriptor
 * or -1 and a reason.
 */
#include "direct_connector.h"

#include "marked_socket.h"
#include "socket_helpers.h"

#include <sys/epoll.h>

namespace forwarding {

using namespace dataplane;

DirectConnector::DirectConnector(EventLoop& loop, const ForwardingSettings& settings, NameResolver& resolver,
                                 Destination destination, OutboundReady ready)
    : loop_(loop), settings_(settings), resolver_(resolver), destination_(std::move(destination)),
      ready_(std::move(ready)) {}

DirectConnector::~DirectConnector() {
    loop_.closeWatched(fd_);
}

void DirectConnector::start() {
    if (!destination_.name) {
        connectTo(destination_.endpoint);
        return;
    }
    // The callback holds a weak pointer because a shared one would itself keep the flag alive, and
    // the check could then never see the connector gone.
    std::weak_ptr<bool> alive = alive_;
    resolver_.resolve(*destination_.name, [this, alive](std::optional<Ipv4Address> address) {
        if (alive.expired())
            return;
        if (!address) {
            fail("the name of a Direct destination cannot be resolved");
            return;
        }
        connectTo({*address, destination_.endpoint.port});
    });
}

void DirectConnector::connectTo(Endpoint endpoint) {
    if (!markedSocketMayReach(settings_, endpoint.address)) {
        fail("a Direct destination that would loop back into the adapter or reach this machine");
        return;
    }
    fd_ = connectMarkedTcpOutward(settings_, endpoint);
    // EPOLLOUT reports the end of the connect attempt, whether it succeeded or not, so
    // onConnectEvents must read the socket error to tell which.
    if (fd_ < 0 || !loop_.watch(fd_, EPOLLOUT, [this](std::uint32_t) { onConnectEvents(); })) {
        fail("cannot open a Direct connection");
        return;
    }
}

void DirectConnector::onConnectEvents() {
    if (pendingSocketError(fd_) != 0) {
        fail("the Direct destination refused or cannot be reached");
        return;
    }
    // The descriptor changes owner here: it leaves the loop and fd_ is cleared before finish, or
    // the destructor would close a socket the receiver now uses.
    loop_.unwatch(fd_);
    const int fd = fd_;
    fd_ = -1;
    finish(Outbound{fd, {}, ""});
}

void DirectConnector::fail(const char* reason) {
    loop_.closeWatched(fd_);
    finish(Outbound{-1, {}, reason});
}

void DirectConnector::finish(Outbound outbound) {
    // Moved out first: the callback may destroy this connector.
    OutboundReady ready = std::move(ready_);
    if (ready)
        ready(std::move(outbound));
}

} // namespace forwarding
