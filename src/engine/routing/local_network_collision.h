#pragma once

#include <QString>

namespace routing {

// Whether the adapter's range (its address and netmask) overlaps a network the machine already has: an
// address on one of its interfaces or a route in its main table (the default route aside). Traffic for
// that network would otherwise vanish into the adapter. Returns a message saying which, empty when the
// range is free.
QString findLocalNetworkCollision(const QString& address, const QString& netmask);

} // namespace routing
