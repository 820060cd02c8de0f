// bench_engine_stand_in: the tunnel engine as the scale benchmarks need it, in a process of its own: the
// tests' fake engine on a socket in a fresh folder under $TMPDIR, answering the engine channel's wire
// format as a well-behaved engine does. With --tunnel-up it says a tunnel is running, so a client whose
// settings say it was connected resumes the connected state. It writes the socket's path as its first
// line on stdout and serves until it is terminated.
//
//     bench_engine_stand_in [--tunnel-up]

#include "fake_engine.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int terminationPipe[2] = {-1, -1};

void onTermination(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(terminationPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Ends through the event loop, so the socket's folder is removed.
    if (::pipe(terminationPipe) != 0)
        return 1;
    QSocketNotifier terminated(terminationPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminated, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGTERM, onTermination);
    std::signal(SIGINT, onTermination);

    FakeEngine engine;
    engine.setTunnelUp(argc > 1 && std::strcmp(argv[1], "--tunnel-up") == 0);
    if (!engine.listen()) {
        std::fprintf(stderr, "bench_engine_stand_in: cannot listen\n");
        return 1;
    }
    std::printf("%s\n", engine.socketPath().toLocal8Bit().constData());
    std::fflush(stdout);
    return app.exec();
}
