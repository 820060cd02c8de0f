#pragma once

#include "demo_api_server.h"
#include "fake_engine.h"
#include "models/line/line.h"
#include "test_platform.h"
#include "test_support.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>

#include <memory>

// The client's real window (the root application with its route stack and overlay layer) over the main
// page's services as the client's registry holds them: the line store in a fresh documents folder, the
// API client on the demo API, the connection service on a fake engine, every platform piece from
// `platform` (tests read what was opened from its opener and set what its echo answers). The start-up
// completion never runs, because the window is not attached to the registry and so no onReady hook
// fires: the tests drive the services themselves, as the start-up and the user would.
class MainWindowFixture {
public:
    MainWindowFixture();
    ~MainWindowFixture();

    // Once per test process, before the first start().
    static void prepareProcess();
    // Points the API client at baseUrl (start() points it at the demo API).
    static void useApi(const QUrl& baseUrl);
    // Makes the next start() connect through the engine serving socketPath instead of a fake engine
    // (`engine` then stays empty); an empty path brings the fake back.
    static void useEngineSocket(const QString& socketPath);

    // A fresh registry, engine and window. False, with the reason in *failure, when any part failed.
    bool start(QString* failure);
    // Window first, then the services: the window's singletons point into the registry.
    void stop();
    // For a test's init() and cleanup(): start() that fails the running test with the reason, and
    // stop() that fails it when QML warned while it ran.
    bool startForTest();
    void stopForTest();

    QQuickWindow* window() const { return _window; }
    QQuickItem* find(const QString& objectName) const;
    // The first item of that name that a person can see (it and all its ancestors visible).
    QQuickItem* findShown(const QString& objectName) const;
    bool isShown(const QString& objectName) const { return findShown(objectName) != nullptr; }
    // findShown, waiting up to timeoutMs for the item to appear; null when it does not.
    QQuickItem* waitForShown(const QString& objectName, int timeoutMs = 5000) const;
    QString textOf(const QString& objectName) const;
    // The item of the current route on top of the stack.
    QQuickItem* currentPage() const;

    // Pointer actions at the centre of the item, in the window.
    void click(QQuickItem* item);
    // Clicks what a person sees under that name, once it is there; the test fails, not crashes, without
    // it.
    void clickShown(const QString& objectName);
    void moveOver(QQuickItem* item);
    // Types text key by key into whatever has the keyboard focus, as a person does: Return for "\n".
    void type(const QString& text);
    // Lets the window draw once: lists and rows lay their items out when the window next draws, and what
    // a person clicks is where it is only after that.
    void waitForFrame() const;
    // The pointer to a blank corner of the window, over nothing that reacts.
    void moveAway();

    // The top-most toast as a person sees it: its text while it is on screen, else empty.
    QString shownToast() const;
    QUrl shownToastIcon() const;

    // The device service as the start-up completion registers it, for what reads the version (the
    // drawer, the version check); once per start().
    void registerDevice();

    // The demo's sample lines stored as group "Line1", as an import leaves them.
    void storeSampleGroup();
    // A stored sample line: 0 Los Angeles, 2 London, 3 Tokyo (each runs and is known to the seller).
    Line storedLine(int sample) const;
    // The row a person sees for that stored sample line; null when none is shown.
    QQuickItem* rowOf(int sample) const;

    // <test folder>/screenshots/<name>.png of what the window shows now.
    void saveScreenshot(const QString& name) const;

    // QML warnings other than missing artwork, which is built elsewhere.
    QStringList warnings;

    DemoApiServer demo;
    // The start-up's pieces for this window; start() empties the opener's record and the echo's answer.
    TestPlatform platform;
    // The fake engine, unless a real one was chosen with useEngineSocket().
    std::unique_ptr<FakeEngine> engine;

private:
    std::unique_ptr<QQmlApplicationEngine> _qml;
    QQuickWindow* _window = nullptr;
};

using test_support::borderColorOf;
using test_support::borderWidthOf;
using test_support::centreOf;
using test_support::colorOf;
