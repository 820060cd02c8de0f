// The baseline of the scale and start-up benchmarks: the least a Qt Quick program does to show a window
// of the client's size, started as its own process and left running until it is terminated. Given the
// path of a picture, it shows it animated where the client's connect button shows its connected picture,
// and nothing else: the baseline of the connected client. With --text-field it has a focused text field
// where the client has its import field, and nothing else: the baseline of pasting into the client.
//
//     bench_first_frame_minimal [PICTURE | --text-field]

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QUrl>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    const bool withTextField = argc > 1 && qstrcmp(argv[1], "--text-field") == 0;
    const QString picture = argc > 1 && !withTextField
                                ? QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])).toString()
                                : QString();
    QQmlApplicationEngine engine;
    engine.loadData(QStringLiteral(R"(
        import QtQuick
        Window {
            width: 1280; height: 900; visible: true; color: "#010102"; title: "bare window"
            AnimatedImage { x: 548; y: 158; width: 110; height: 110; source: "%1"; visible: source != "" }
            TextEdit {
                x: 26; y: 838; width: 264; height: 36; visible: %2; focus: %2; clip: true
                color: "white"; wrapMode: TextEdit.Wrap
            }
        }
    )")
                        .arg(picture, withTextField ? QStringLiteral("true") : QStringLiteral("false"))
                        .toUtf8());
    if (engine.rootObjects().isEmpty())
        return 2;
    return app.exec();
}
