#include "platform/known_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace known_folders {

QString documentsDir() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString appDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString stateDir() {
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    // Qt 6.4 has no state location yet. A relative XDG_STATE_HOME is invalid and is ignored, as the XDG
    // base directory rules say.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(base).filePath(QStringLiteral("VelmoProxy"));
#endif
}

} // namespace known_folders
