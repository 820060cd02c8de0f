#pragma once

#include <QString>

// Linux takes interface names of at most 15 bytes without blanks or slashes, so the adapter gets a
// name of its own derived from the configured one ("VelmoProxy Manager" -> "velmo-velmoprox"), and the
// configured name becomes its alias.
QString linuxInterfaceName(const QString& configuredName);
