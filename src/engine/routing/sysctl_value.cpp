/*
 * Reads and writes single kernel settings as small text files, handing failures back as text.
 */
#include "sysctl_value.h"

#include <QFile>

namespace routing {

SysctlRead readSysctl(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, {}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    return {true, QString::fromLatin1(file.readAll()).trimmed(), {}};
}

QString writeSysctl(const QString& path, const QString& value) {
    QFile file(path);
    // The write may only fill QFile's buffer. Flushing makes a value the kernel rejects fail here,
    // while it can still be reported.
    if (!file.open(QIODevice::WriteOnly) || file.write(value.toLatin1() + '\n') < 0 || !file.flush())
        return QStringLiteral("cannot set %1 to %2: %3").arg(path, value, file.errorString());
    return {};
}

} // namespace routing
