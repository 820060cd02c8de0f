// bench_clipboard_owner: puts the text of a file on the display's clipboard, as a user who copied it
// from another program, and keeps serving it to whoever pastes until it is terminated. It writes "ready"
// on stdout once the clipboard is its own.
//
//     bench_clipboard_owner FILE

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QGuiApplication::clipboard()->setText(QString::fromUtf8(file.readAll()), QClipboard::Clipboard);
    if (!QGuiApplication::clipboard()->ownsClipboard())
        return 1;
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
