// The fake-name flood against the real engine, in the end-to-end topology of the engine tests (three
// network namespaces: the machine with the engine, a router with dnsmasq as dns-server, dante as the
// line). With the tunnel up, an unprivileged user in the machine's namespace asks kNames fresh names
// in about kSeconds (velmo-dns-probe flood), kRuns times in a row. After each flood the bench prints
// what the flood got (answers, SERVFAIL, lost), the engine's memory (VmRSS and VmHWM from
// /proc/<pid>/status), and whether fresh names resolve: kFreshNames asked at once after the flood
// and again kLaterSeconds later. Medians last. Needs root (it creates the namespaces).
//
//   sudo build/bench/engine_dns_flood_bench [--engine PATH]
// PATH: another build of velmoproxy-engine (an older commit, to compare); default the one built here.

#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kNames = 140000;
constexpr int kSeconds = 2;
constexpr int kRuns = 3;
constexpr int kFreshNames = 5;
constexpr int kLaterSeconds = 15;

using Ns = E2eTopology::Namespace;

long figure(const QString& text, const QString& name) {
    const QRegularExpressionMatch match =
        QRegularExpression(name + QStringLiteral("[=:]\\s*(\\d+)")).match(text);
    return match.hasMatch() ? match.captured(1).toLong() : -1;
}

QString status(qint64 pid) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// How many of kFreshNames new names get an address now.
int freshNamesResolved(E2eTopology& net, int round) {
    int resolved = 0;
    for (int i = 0; i < kFreshNames; ++i) {
        const Outcome asked =
            runIn(net, Ns::Client,
                  {QStringLiteral(VELMO_DNS_PROBE), QStringLiteral("ask"),
                   QString::fromLatin1(E2eTopology::dnsAddress), QStringLiteral("A"),
                   QStringLiteral("fresh-%1-%2.bench.test").arg(round).arg(i), QStringLiteral("udp")});
        resolved += asked.exitCode == 0 && asked.output.contains(QStringLiteral("rcode=0")) ? 1 : 0;
    }
    return resolved;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString engine = QStringLiteral(VELMO_ENGINE_BINARY);
    const QStringList args = app.arguments();
    if (const qsizetype at = args.indexOf(QStringLiteral("--engine")); at > 0 && at + 1 < args.size())
        engine = args[at + 1];

    E2eTopology net;
    if (!net.unavailable().isEmpty()) {
        std::printf("cannot run: %s\n", qPrintable(net.unavailable()));
        return 1;
    }
    if (const QString error = net.build(); !error.isEmpty()) {
        std::printf("cannot build the topology: %s\n", qPrintable(error));
        return 1;
    }
    // The engine started here rather than by the topology, so that any build of it can be measured.
    QTemporaryDir folder;
    const QString socket = folder.filePath(QStringLiteral("engine.sock"));
    std::unique_ptr<QProcess> process =
        net.start(Ns::Client,
                  {engine, QStringLiteral("--socket"), socket, QStringLiteral("--state-dir"),
                   folder.filePath(QStringLiteral("state"))},
                  folder.filePath(QStringLiteral("engine.log")));
    for (int i = 0; i < 150 && !QFile::exists(socket); ++i)
        QThread::msleep(100);
    EngineClient client(socket);
    const QJsonValue started =
        client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), net.writeConfig()}}, 30000);
    if (started != QJsonValue(QStringLiteral("OK"))) {
        std::printf("the tunnel did not start\n");
        return 1;
    }
    const qint64 pid = process->processId();
    std::printf("engine %s (pid %lld)\n", qPrintable(engine), pid);
    const QString idle = status(pid);
    std::printf("idle: VmRSS %ld kB, VmHWM %ld kB, fresh names resolved %d/%d\n",
                figure(idle, QStringLiteral("VmRSS")), figure(idle, QStringLiteral("VmHWM")),
                freshNamesResolved(net, 0), kFreshNames);

    std::vector<double> answered, rss, hwm, freshAtOnce, freshLater;
    for (int run = 1; run <= kRuns; ++run) {
        const Outcome flood = runIn(net, Ns::Client,
                                    {QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                                     QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                                     QStringLiteral(VELMO_DNS_PROBE), QStringLiteral("flood"),
                                     QString::fromLatin1(E2eTopology::dnsAddress), QString::number(kNames),
                                     QString::number(kSeconds)},
                                    300000);
        const QString after = status(pid);
        const int atOnce = freshNamesResolved(net, run * 10);
        QThread::sleep(kLaterSeconds);
        const int later = freshNamesResolved(net, run * 10 + 1);
        std::printf("flood %d: %s\n  after: VmRSS %ld kB, VmHWM %ld kB; fresh names resolved at once %d/%d, "
                    "%d s later %d/%d\n",
                    run, qPrintable(flood.output.trimmed()), figure(after, QStringLiteral("VmRSS")),
                    figure(after, QStringLiteral("VmHWM")), atOnce, kFreshNames, kLaterSeconds, later,
                    kFreshNames);
        answered.push_back(double(figure(flood.output, QStringLiteral("noerror"))));
        rss.push_back(double(figure(after, QStringLiteral("VmRSS"))));
        hwm.push_back(double(figure(after, QStringLiteral("VmHWM"))));
        freshAtOnce.push_back(atOnce);
        freshLater.push_back(later);
    }
    std::printf("median of %d floods: answered %.0f of %d, VmRSS %.0f kB, VmHWM %.0f kB, fresh names "
                "resolved at once %.0f/%d, %d s later %.0f/%d\n",
                kRuns, median(answered), kNames, median(rss), median(hwm), median(freshAtOnce), kFreshNames,
                kLaterSeconds, median(freshLater), kFreshNames);
    process->terminate();
    process->waitForFinished(15000);
    return 0;
}
