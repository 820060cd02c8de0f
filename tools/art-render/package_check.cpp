/*
 * Compares the versions pinned in package-lock.json with the package.json of each installed
 * package, and throws at the first difference.
 */
#include "package_check.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

// A missing, unreadable or malformed file gives an empty object, so callers see absent values
// instead of an error.
QJsonObject readJson(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(input.readAll()).object();
}

} // namespace

void checkInstalledPackages(const QDir& assetsDir) {
    const QJsonObject packages =
        readJson(assetsDir.filePath(QStringLiteral("package-lock.json"))).value(u"packages").toObject();
    // Also catches a lock file that is missing or broken, since readJson returns an empty object
    // for it.
    if (packages.isEmpty())
        throw std::runtime_error(
            QStringLiteral("%1 pins no packages").arg(assetsDir.filePath("package-lock.json")).toStdString());
    for (auto it = packages.begin(); it != packages.end(); ++it) {
        // npm also lists the project itself here, under an empty key; it is not an installed
        // package.
        if (!it.key().startsWith(u"node_modules/"))
            continue;
        const QString pinned = it.value().toObject().value(u"version").toString();
        // The key is itself the path below the assets folder, so "node_modules/a" leads to
        // node_modules/a/package.json.
        const QString installed = readJson(assetsDir.filePath(it.key() + QStringLiteral("/package.json")))
                                      .value(u"version")
                                      .toString();
        if (installed != pinned)
            throw std::runtime_error(
                QStringLiteral("the artwork package %1 %2 is %3 under %4: run scripts/bootstrap")
                    .arg(it.key().mid(int(qstrlen("node_modules/"))), pinned,
                         installed.isEmpty() ? QStringLiteral("not installed")
                                             : QStringLiteral("installed as %1").arg(installed),
                         assetsDir.filePath(QStringLiteral("node_modules")))
                    .toStdString());
    }
}
