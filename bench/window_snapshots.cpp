// Saves the real main window's picture in the states the footprint benchmarks measure (no group, a
// group shown, connected), so that a change made for speed or memory can be checked for unchanged
// looks: run it before and after, and compare the pictures. The connect button's animated picture is
// held on its first frame, so that two runs show the same frame.
//     xvfb-run -a -s "-screen 0 1920x1080x24" bench/window_snapshots OUT_DIR
// It finds the artwork and the font beside itself, as the client does.

#include "main_window_fixture.h"
#include "services/accelerate_service.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QTest>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(VelmoProxyPlugin)

namespace {

bool save(MainWindowFixture& fixture, const QDir& out, const QString& state) {
    if (QQuickItem* ball = fixture.find(QStringLiteral("connectStatusBallImage"))) {
        ball->setProperty("playing", false);
        ball->setProperty("currentFrame", 0);
    }
    // The pointer away from every hover, and a few frames for the lists to lay themselves out.
    fixture.moveAway();
    for (int i = 0; i < 3; ++i)
        fixture.waitForFrame();
    const QString path = out.filePath(state + QStringLiteral(".png"));
    if (!fixture.window()->grabWindow().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: window_snapshots OUT_DIR\n", stderr);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 2;
    }
    MainWindowFixture::prepareProcess();
    MainWindowFixture fixture;
    QString failure;
    if (!fixture.start(&failure)) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 2;
    }
    if (!save(fixture, out, QStringLiteral("no_group")))
        return 1;
    fixture.storeSampleGroup();
    if (!save(fixture, out, QStringLiteral("group")))
        return 1;
    AccelerateService::to()->toggleConnection(fixture.storedLine(0));
    if (!QTest::qWaitFor([] { return AccelerateService::to()->connectState() == AccelerateService::ConnectState::connected; },
                         20000)) {
        std::fputs("the client did not connect\n", stderr);
        return 1;
    }
    // The connection progress runs up to 100 % before the status reads "Connected".
    QTest::qWait(3000);
    if (!save(fixture, out, QStringLiteral("connected")))
        return 1;
    fixture.stop();
    return 0;
}
