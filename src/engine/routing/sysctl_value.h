#pragma once

#include <QString>

namespace routing {

struct SysctlRead {
    bool ok = false;
    QString value; // without the trailing newline
    QString error;
};

// A value under /proc/sys, as the engine reads and writes the ones it changes.
SysctlRead readSysctl(const QString& path);
// Returns an error text, empty when the value is written.
QString writeSysctl(const QString& path, const QString& value);

} // namespace routing
