// Probes from wherever it is started (the ping test starts it inside its own network namespace) and
// prints one line per probe, "<milliseconds or none> <elapsed ms>", then "fds <after first> <after last>".
//   ping_probe_child <any|datagram|raw|command|tcpPing> <address> [timeout ms] [probes]
// tcpPing goes through PingUtil::tcpPing, over the Linux echo, with its own parameters; the others
// through the Linux echo with the chosen mechanism.
#include "platform/linux/linux_icmp_echo.h"
#include "utils/async.h"
#include "utils/commons.h"
#include "utils/ping_util.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <cstdio>

namespace {

int openFileDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

QCoro::Task<std::optional<int>> probeOnce(QString mechanism, QString address, int timeoutMs) {
    if (mechanism == QLatin1String("tcpPing")) {
        LinuxIcmpEcho system;
        PingUtil ping(system, nullptr);
        auto probed = ping.tcpPing(address);
        co_return co_await std::move(probed);
    }
    static const QHash<QString, LinuxIcmpEcho::Mechanism> mechanisms{
        {QStringLiteral("any"), LinuxIcmpEcho::Mechanism::any},
        {QStringLiteral("datagram"), LinuxIcmpEcho::Mechanism::datagramSocket},
        {QStringLiteral("raw"), LinuxIcmpEcho::Mechanism::rawSocket},
        {QStringLiteral("command"), LinuxIcmpEcho::Mechanism::pingCommand},
    };
    LinuxIcmpEcho echo(mechanisms.value(mechanism));
    IcmpEchoRequest request{QHostAddress(address)};
    request.timeout = std::chrono::milliseconds(timeoutMs);
    auto echoed = echo.echo(request);
    co_return co_await std::move(echoed);
}

QCoro::Task<> probeAll(QStringList arguments) {
    const QString mechanism = arguments.value(1);
    const QString address = arguments.value(2);
    const int timeoutMs = arguments.value(3, QStringLiteral("2000")).toInt();
    const int probes = arguments.value(4, QStringLiteral("1")).toInt();
    int fdsAfterFirst = 0;
    for (int i = 0; i < probes; ++i) {
        QElapsedTimer elapsed;
        elapsed.start();
        auto probed = probeOnce(mechanism, address, timeoutMs);
        const std::optional<int> result = co_await std::move(probed);
        std::printf("%s %lld\n", result ? QByteArray::number(*result).constData() : "none",
                    static_cast<long long>(elapsed.elapsed()));
        if (i == 0)
            fdsAfterFirst = openFileDescriptors();
    }
    std::printf("fds %d %d\n", fdsAfterFirst, openFileDescriptors());
    std::fflush(stdout);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fputs("usage: ping_probe_child <any|datagram|raw|command|tcpPing> <address> [timeout ms] "
                   "[probes]\n",
                   stderr);
        return 2;
    }
    commons::StderrLogOutput logToStderr;
    commons::log.addOutput(&logToStderr);
    // Once the loop runs, so that a probe that ends without waiting can still end the loop.
    QTimer::singleShot(0, &app, [&app] { startDetached(probeAll(app.arguments())); });
    return app.exec();
}
