#include "channel_server.h"
#include "engine_log.h"
#include "engine_options.h"
#include "termination_signals.h"
#include "tunnel_controller.h"

#include <QCoreApplication>
#include <QDebug>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    installEngineLog();
    const EngineOptionsRead read = readEngineOptions(app.arguments());
    if (read.help || !read.error.isEmpty()) {
        std::fprintf(stderr, "%s%s", read.error.isEmpty() ? "" : qPrintable(read.error + "\n\n"),
                     qPrintable(engineUsage()));
        return read.help ? 0 : 2;
    }
    quitOnTerminationSignals(&app);
    TunnelController controller;
    ChannelServer server(read.options.allowed, &controller);
    if (const QString error = server.listen(read.options.socketPath); !error.isEmpty()) {
        qCritical().noquote() << error;
        return 1;
    }
    return app.exec();
}
