// The real client's start-up, as main() runs it, reporting "frame" on stdout at the main window's
// first frame and exiting there.
#include "startup.h"
#include "utils/async.h"
#include "velmo_application.h"

#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoProxyPlugin)

int main(int argc, char* argv[]) {
    VelmoApplication app(argc, argv);
    Startup startup;
    QObject::connect(&startup, &Startup::rootApplicationBuilt, &app, [&startup, &app] {
        QObject::connect(startup.window(), &QQuickWindow::frameSwapped, &app, [] {
            std::puts("frame");
            std::fflush(stdout);
            QCoreApplication::exit(0);
        }, Qt::QueuedConnection);
    });
    startDetached(startup.start());
    return app.exec();
}
