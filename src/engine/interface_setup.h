#pragma once

#include "engine_config.h"

#include <QString>

// Gives the interface its IPv4 address, netmask, point-to-point peer (the gateway) and MTU, then brings
// it up. Returns an error text, empty on success.
QString configureInterface(const QString& interfaceName, const TunSettings& tun);
