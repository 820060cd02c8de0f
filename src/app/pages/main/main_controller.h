#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"

#include <QObject>
#include <QQmlEngine>

// The controller of the main page: holds the page's state and, once the page is on screen, carries
// the start-up on. Created and registered permanently by MainBinding when "/main" is entered.
class MainController : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(MainController)

public:
    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's.
    explicit MainController(QObject* parent);

    // Runs before the main page is built.
    void onInit() override;
    // Runs once, after the main page's first frame, and starts the start-up completion.
    void onReady() override;

Q_SIGNALS:
    // The main page's first frame is on screen and the start-up completion has begun.
    void startupCompletionStarted();
};
