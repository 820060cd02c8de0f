// The client as the menu entry starts it, one instance per user, with its program settings pointed at
// loopback addresses so that nothing leaves the machine:
//   single_instance_child
// It tells what a person would see of its window: "shown" each time the window becomes visible (and
// "active" when it has the focus). The first time, it then hides the window, as closing it to the tray
// does, and says "hidden", so that a later start has a window to bring back.
#include "startup.h"
#include "utils/app_config.h"
#include "velmo_application.h"

#include <QDir>
#include <QPointer>
#include <QQuickWindow>
#include <QTextStream>
#include <QTimer>

namespace {

void say(const char* what) {
    static QTextStream stream(stdout);
    stream << what << Qt::endl;
}

} // namespace

int main(int argc, char* argv[]) {
    VelmoApplication app(argc, argv);
    AppConfig config = AppConfig::defaults();
    // Port 9 (discard) on loopback: every request fails at once, and none leaves the machine.
    config.apiBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/api"));
    config.websiteBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    config.engineSocket = QDir(QDir::homePath()).filePath(QStringLiteral("no-engine.sock"));
    AppConfig::setCurrent(config);

    // The start-up creates the window later; it is picked up once it exists.
    QPointer<QQuickWindow> window;
    bool hiddenOnce = false;
    bool wasShown = false;
    QTimer lookForWindow;
    QObject::connect(&lookForWindow, &QTimer::timeout, [&] {
        for (QWindow* candidate : QGuiApplication::topLevelWindows())
            if (auto* quick = qobject_cast<QQuickWindow*>(candidate))
                window = quick;
        if (!window)
            return;
        lookForWindow.stop();
        QObject::connect(window, &QWindow::activeChanged, &app, [&] {
            if (window->isActive())
                say("active");
        });
        // Exposed, not only visible: the window is on the screen. frameSwapped may come from the render
        // thread; the window is handled on this one.
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&] {
            const bool shown = window->isVisible() && window->isExposed();
            if (shown == wasShown)
                return;
            wasShown = shown;
            if (!shown)
                return;
            say("shown");
            if (!hiddenOnce) {
                hiddenOnce = true;
                window->hide();
                wasShown = false;
                say("hidden");
            }
        });
    });
    lookForWindow.start(20);
    return Startup::exec();
}
