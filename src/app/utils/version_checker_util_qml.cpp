/*
 * Passes calls from QML and the start-up on to VersionCheckerUtil with the stored opener; the
 * invokable one returns before its check has finished.
 */
#include "utils/version_checker_util_qml.h"

#include "utils/async.h"
#include "utils/version_checker_util.h"

VersionCheckerUtilQml::VersionCheckerUtilQml(UrlOpener& opener, QObject* parent)
    : QObject(parent), opener_(opener) {}

void VersionCheckerUtilQml::checkUpdate() {
    startDetached(check(false));
}

QCoro::Task<> VersionCheckerUtilQml::check(bool isStartup) {
    return VersionCheckerUtil::checkUpdate(opener_, isStartup);
}
