#pragma once

#include <QString>

// Sets the interface's alias (what `ip link` shows as "alias"), at most 255 bytes. Returns an error text,
// empty on success.
QString setInterfaceAlias(int interfaceIndex, const QString& alias);
