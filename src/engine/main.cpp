/*
 * Runs the engine process: the options choose either a one-shot command, whose result becomes the
 * exit status, or the long-running server. The server path obtains a listening socket, hands the
 * controller to the channel server and stays in the event loop until it quits, then closes the
 * controller. Failing to listen, or routing left behind at exit, gives status 1.
 */
#include "capabilities.h"
#include "channel_server.h"
#include "engine_log.h"
#include "engine_options.h"
#include "inherited_listen_socket.h"
#include "lock_commands.h"
#include "routing_cleanup_command.h"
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
        // Help that was asked for counts as success; a bad command line gives 2.
        return read.help ? 0 : 2;
    }
    if (read.options.cleanup)
        return routing::runRoutingCleanup(read.options.stateDir, read.options.lockDir,
                                          read.options.intentFile);
    if (read.options.restoreLock)
        return netlock::runRestoreLock(read.options.lockDir, read.options.intentFile);
    if (read.options.releaseLock)
        return netlock::runReleaseLock(read.options.lockDir, read.options.intentFile);
    const InheritedListenSocket inherited = takeInheritedListenSocket();
    if (!inherited.error.isEmpty()) {
        qCritical().noquote() << inherited.error;
        return 1;
    }
    quitOnTerminationSignals(&app);
    TunnelController controller(read.options.stateDir, read.options.lockDir, read.options.intentFile);
    if (hasNetAdminCapability())
        controller.claimRoutingAtStart();
    // Declared after the controller, so it is destroyed first, while the pointer it was given is
    // still valid.
    ChannelServer server(read.options.allowed, &controller);
    // An inherited socket takes precedence; socketPath is used only without one.
    const QString error =
        inherited.fd ? server.listenOn(*inherited.fd) : server.listen(read.options.socketPath);
    if (!error.isEmpty()) {
        qCritical().noquote() << error;
        return 1;
    }
    app.exec();
    // What of the routing would not go stays recorded; the service manager's cleanup tries again.
    if (const QString left = controller.closeForExit(); !left.isEmpty())
        return 1;
    return 0;
}
