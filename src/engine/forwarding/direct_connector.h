#pragma once

#include "event_loop.h"
#include "forwarding_settings.h"
#include "name_resolver.h"
#include "outbound_connector.h"

#include "ipv4_address.h"

#include <memory>
#include <optional>
#include <string>

namespace forwarding {

// A Direct connection on a marked socket, around the adapter. A destination known only by name (a
// fake address) is first resolved through the real resolver. An address that would lead back into the
// adapter or to the machine itself (see markedSocketMayReach), whether the application dialled it or
// the resolver answered it, is refused at once.
class DirectConnector final : public OutboundConnector {
public:
    struct Destination {
        std::optional<std::string> name; // resolved first when set
        dataplane::Endpoint endpoint;    // the address is used when there is no name
    };

    DirectConnector(EventLoop& loop, const ForwardingSettings& settings, NameResolver& resolver,
                    Destination destination, OutboundReady ready);
    ~DirectConnector() override;

    void start() override;

private:
    void connectTo(dataplane::Endpoint endpoint);
    void onConnectEvents();
    void finish(Outbound outbound);
    void fail(const char* reason);

    EventLoop& loop_;
    const ForwardingSettings& settings_;
    NameResolver& resolver_;
    Destination destination_;
    OutboundReady ready_;
    int fd_ = -1;
    // The resolver may answer after this connector is gone; its callback checks this first.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace forwarding
