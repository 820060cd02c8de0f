// velmoproxy-demo-api: the local stand-in for the seller's API that ./run and the end-to-end tests
// point the client at.
#include "demo_api_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include <cstdio>

// Exits with 2 for a bad port and 1 when the links file or the listener fails. The order of steps
// matters to a script: once the URL appears on stdout, the links file is written and the port is
// open.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmoproxy-demo-api"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A local stand-in for the seller's API, on 127.0.0.1 only."));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default: any free one)."),
                                        QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption linksOption(QStringLiteral("links-file"),
                                         QStringLiteral("Write the sample resource links to PATH."),
                                         QStringLiteral("PATH"));
    parser.addOption(portOption);
    parser.addOption(linksOption);
    // Prints the help or an option error and exits by itself in those cases.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // toUInt() fails on text and negative numbers. The upper limit is needed because the later
    // cast to quint16 would turn 65536 into 0, which means any free port.
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "velmoproxy-demo-api: --port needs a number from 0 to 65535\n");
        return 2;
    }

    DemoApiServer server;
    if (parser.isSet(linksOption)) {
        // QSaveFile writes to a temporary file and puts it in place on commit(), so a failed write
        // leaves an existing file as it was.
        QSaveFile file(parser.value(linksOption));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text) ||
            file.write(server.sampleLinksText().toUtf8()) < 0 || !file.commit()) {
            std::fprintf(stderr, "velmoproxy-demo-api: cannot write %s: %s\n",
                         parser.value(linksOption).toLocal8Bit().constData(),
                         file.errorString().toLocal8Bit().constData());
            return 1;
        }
    }
    if (!server.listen(quint16(port))) {
        std::fprintf(stderr, "velmoproxy-demo-api: cannot listen on 127.0.0.1:%u: %s\n", port,
                     server.errorString().toLocal8Bit().constData());
        return 1;
    }
    std::printf("%s\n", server.baseUrl().toString().toUtf8().constData());
    // Output to a pipe is buffered, so without the flush a waiting reader would not see the URL
    // while the server runs.
    std::fflush(stdout);
    return app.exec();
}
