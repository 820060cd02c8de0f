#pragma once

#include "binding/registry.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QtQml/qqmlregistration.h>

class UrlOpener;

// The version check for the screens and the start-up, with the opener it was built with for the
// download page. Registered by GlobalBinding.
class VersionCheckerUtilQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VersionCheckerUtil)
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(VersionCheckerUtilQml)

public:
    VersionCheckerUtilQml(UrlOpener& opener, QObject* parent);

    // A manual check, started without waiting (it shows the loading indicator, then the prompt or the
    // message by itself).
    Q_INVOKABLE void checkUpdate();
    // VersionCheckerUtil::checkUpdate through this object's opener.
    QCoro::Task<> check(bool isStartup);

private:
    UrlOpener& opener_;
};
