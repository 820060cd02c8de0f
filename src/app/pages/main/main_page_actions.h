#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// What the main page's buttons do when it takes more than one call of a service.
class MainPageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit MainPageActions(QObject* parent = nullptr);

    // The status panel's connect button. A running connection is toggled with whatever line is
    // selected, so that it can be ended even after the selected line was deleted; while disconnected
    // only a selected line that is still stored connects, and anything else warns "Please select the
    // line first" and leaves the connection alone.
    Q_INVOKABLE void toggleConnection();
    // "Try Again" of the unavailable-region panel: a fresh exit-IP lookup under the loading indicator.
    Q_INVOKABLE void retryRegionLookup();
};
