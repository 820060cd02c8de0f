#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The version check for the screens: a manual check, started without waiting (it shows the loading
// indicator, then the prompt or the message by itself).
class VersionCheckerUtilQml : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VersionCheckerUtil)
    QML_SINGLETON

public:
    explicit VersionCheckerUtilQml(QObject* parent = nullptr);

    Q_INVOKABLE void checkUpdate();
};
