#include "utils/version_checker_util_qml.h"

#include "utils/async.h"
#include "utils/version_checker_util.h"

VersionCheckerUtilQml::VersionCheckerUtilQml(QObject* parent) : QObject(parent) {}

void VersionCheckerUtilQml::checkUpdate() {
    startDetached(VersionCheckerUtil::checkUpdate());
}
