/*
 * Turns termination signals into an ordinary exit from the event loop. The signals are blocked,
 * collected through a descriptor and read by a notifier, so the reaction runs as normal code and
 * not inside a signal handler.
 */
#include "termination_signals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <sys/signalfd.h>
#include <unistd.h>

void quitOnTerminationSignals(QCoreApplication* app) {
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    // Must be in effect for signalfd to receive them; unblocked, their default action would end
    // the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int fd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        qWarning() << "cannot watch for termination stopSignals; the engine stops only when killed";
        return;
    }
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, [fd] {
        signalfd_siginfo info{};
        // The descriptor is non-blocking, so a wake-up with nothing to read returns here instead
        // of hanging the loop.
        if (::read(fd, &info, sizeof(info)) != sizeof(info))
            return;
        qInfo().noquote() << "stopping on signal" << info.ssi_signo;
        QCoreApplication::quit();
    });
}
