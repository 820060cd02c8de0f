#pragma once

#include <QString>

namespace routing {

// Whether the adapter's range (its address and netmask) overlaps a network the machine already has: an
// address on one of its interfaces or a route in its main table (the default route aside). Traffic for
// that network would otherwise vanish into the adapter. Returns a message saying which, empty when the
// range is free. The interface ignoredInterface (the adapter of a tunnel that is being replaced, which
// holds the same range) and its routes are no collision.
QString findLocalNetworkCollision(const QString& address, const QString& netmask,
                                  const QString& ignoredInterface = {});

} // namespace routing
