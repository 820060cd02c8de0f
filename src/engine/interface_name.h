#pragma once

#include <QString>

// Linux takes interface names of at most 15 bytes without blanks or slashes, so the adapter gets a
// name of its own derived from the configured one ("VelmoProxy Manager" -> "velmo-velmoprox"), and the
// configured name becomes its alias.
QString linuxInterfaceName(const QString& configuredName);

// The name for an adapter whose usual name is still held by the adapter it replaces: the same name with
// "-2" at its end, shortened to fit.
QString alternateInterfaceName(const QString& configuredName);

// Whether a name is one the kernel could have given an interface and that ip and nft read as a name: at
// most 15 bytes of ASCII letters, digits, "-", "_" and ".", not starting with "-" (an option to ip).
bool isPlainInterfaceName(const QString& name);
