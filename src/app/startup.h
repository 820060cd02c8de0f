#pragma once

#include "platform/platform_pieces.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

class QQmlApplicationEngine;
class QQuickWindow;
class QtWindowControl;
class Tray;
class WindowControl;

// The start-up of the client process, from the error hook to the root application on screen.
// main() only calls run(); tests run start() in their own process, or exec() in a child process.
// It is the one place that chooses this system's platform pieces, and it owns them.
class Startup : public QObject {
    Q_OBJECT

public:
    explicit Startup(QObject* parent = nullptr);
    // Tears the root application down, then every object of the registry.
    ~Startup() override;

    static int run(int argc, char* argv[]);
    // The client on the application object that exists, until it ends: hands over to the user's running
    // client and returns 0 at once if there is one.
    static int exec();

    // Completes once the root application is built. The window preparation runs on by itself and
    // shows the window when it has finished.
    QCoro::Task<> start();

    // The client's log file (rotated, bounded) and, when it runs in a terminal, standard error; once per
    // process. Qt's and QML's messages go there too.
    static void attachLogOutputs();

    // The main window's preparation: size, place and look, then shown and focused.
    static QCoro::Task<> prepareWindow(WindowControl* control);

    // The tray icon in the registry, nullptr while there is none: where the window control looks for a
    // tray to hide the window to.
    static Tray* registeredTray();

    // Shows the main window and brings it to the front, once it exists.
    void showWindow();

    QQmlApplicationEngine* engine() const { return engine_.get(); }
    QQuickWindow* window() const;

Q_SIGNALS:
    void settingsOpened();
    // The root application and the main page exist; no frame has been drawn yet.
    void rootApplicationBuilt();

private:
    QCoro::Task<> _init();
    QCoro::Task<> _setupWindow();
    void _buildRootApplication();
    // Logs and tells standard error why the window could not be built, then ends the event loop with 1.
    void _failToStart(const QStringList& reasons);
    // The main page's window and tray listeners and the tray, from the main page's first build on.
    void _setUpMainPageListeners();

    struct SystemPieces;
    explicit Startup(std::unique_ptr<SystemPieces> system, QObject* parent);

    // Declared first: the registry's objects use them until the destructor has cleared it.
    std::unique_ptr<SystemPieces> system_;
    PlatformPieces platform_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QPointer<QtWindowControl> windowControl_;
};
