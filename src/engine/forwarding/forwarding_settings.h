#pragma once

#include "ipv4_address.h"
#include "route_rules.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace forwarding {

// What the data plane needs of the engine's configuration, as plain values (no Qt), already checked by
// the configuration parser.
struct ForwardingSettings {
    dataplane::Ipv4Address adapterAddress; // A: the kernel's end, where the TCP listener is bound
    dataplane::Ipv4Address portalAddress;  // P: the adapter's gateway, the source of rewritten SYNs
    int adapterPrefixLength = 32;          // of the adapter's network, which marked sockets never reach
    int mtu = 1500;

    dataplane::Endpoint socksServer;
    std::string socksUsername;
    std::string socksPassword; // secret: never logged
    bool udpOverTcp = false;   // only false is carried: UDP goes by UDP ASSOCIATE

    std::optional<dataplane::Endpoint> dnsServer; // the real resolver, reached on marked sockets
    bool fakeIpForAll = true;                     // always-fake-ip = *
    std::vector<dataplane::RouteRule> rules;      // in the configured order, FINAL last
    std::size_t datagramBufferSize = 65536;       // per UDP socket, and the largest datagram relayed
};

} // namespace forwarding
