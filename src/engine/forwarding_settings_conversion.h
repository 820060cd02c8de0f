#pragma once

#include "engine_config.h"
#include "forwarding_settings.h"

#include <QString>

#include <optional>

struct ForwardingSettingsConversion {
    std::optional<forwarding::ForwardingSettings> settings;
    QString error; // empty when settings is set
};

// What the data plane takes from a parsed configuration: the adapter's address as the listener's end and
// its gateway as the portal, the line and its login, the first IPv4 resolver, and the rules in the order
// the data plane tries them (Direct keywords, Direct IPv4 ranges, then everything through the line).
// IPv6 ranges only concern the routing: the data plane carries IPv4 and refuses IPv6.
ForwardingSettingsConversion forwardingSettingsFor(const EngineConfig& config);
