#include "startup.h"

#include <QApplication>
#include <QQmlApplicationEngine>

int Startup::run(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/VelmoProxy/MyApp.qml")));
    return app.exec();
}
