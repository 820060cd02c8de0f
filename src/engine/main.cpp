#include "capabilities.h"
#include "channel_server.h"
#include "engine_log.h"
#include "engine_options.h"
#include "inherited_listen_socket.h"
#include "machine_routing.h"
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
    if (read.options.cleanup) {
        const QString problem = routing::removeRoutingLeftovers(read.options.stateDir);
        if (!problem.isEmpty()) {
            qCritical().noquote() << "cleanup incomplete:" << problem;
            return 1;
        }
        qInfo().noquote() << "the routing holds nothing of the engine";
        return 0;
    }
    const InheritedListenSocket inherited = takeInheritedListenSocket();
    if (!inherited.error.isEmpty()) {
        qCritical().noquote() << inherited.error;
        return 1;
    }
    quitOnTerminationSignals(&app);
    // An engine killed while connected left the machine routed into an adapter that is gone; give the
    // machine its connectivity back before anyone asks for a tunnel.
    if (hasNetAdminCapability()) {
        if (const QString problem = routing::removeRoutingLeftovers(read.options.stateDir);
            !problem.isEmpty())
            qWarning().noquote() << "leftovers of an earlier run:" << problem;
    }
    TunnelController controller(read.options.stateDir);
    ChannelServer server(read.options.allowed, &controller);
    const QString error =
        inherited.fd ? server.listenOn(*inherited.fd) : server.listen(read.options.socketPath);
    if (!error.isEmpty()) {
        qCritical().noquote() << error;
        return 1;
    }
    return app.exec();
}
