// The tunnel's data plane against the line itself, in one run of the end-to-end topology (three network
// namespaces: the machine with the engine, a router with the targets, dante as the line):
//   bulk        one download of kBulkBytes, through the adapter / through the SOCKS server directly
//   short       kShortConnections GET requests one after another, each on a new connection, both ways
//   held        the engine's resident memory with kHeldConnections connections open through it
// Each figure is the time the client measured itself (process start-up excluded), kRuns repetitions;
// after the run the medians and the ratio (direct time / adapter time, 1.0 = as fast as the line alone)
// are printed. Needs root (it creates the namespaces); prints why and exits otherwise.

#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// The shift is done in 64 bits and gives 2^30 = 1,073,741,824 bytes. The benchmark names, counter
// names and printed labels below spell these sizes out as text (bulk_1GiB, short_2000,
// rss_kib_1000_open), so a changed constant needs its texts changed with it.
constexpr qint64 kBulkBytes = qint64(1) << 30;
constexpr int kShortConnections = 2000;
constexpr int kHeldConnections = 1000;
constexpr int kRuns = 5;

using Ns = E2eTopology::Namespace;

// Not owned: it points at the topology living in main and is set only while the benchmarks are
// registered and run.
E2eTopology* topology = nullptr;
// Seconds of the successful runs, under keys such as "bulk/adapter" and "bulk/direct". measure()
// appends and printRatio() reads, so both must spell a key alike.
std::map<std::string, std::vector<double>> secondsByCase;

// The two ways of a case differ only in these extra arguments: with none the client connects
// plainly, with them it speaks to the SOCKS server itself.
QStringList socksArguments(bool direct) {
    if (!direct)
        return {};
    return {QStringLiteral("--socks"),
            QStringLiteral("%1:%2").arg(E2eTopology::lineAddress).arg(E2eTopology::linePort),
            QString::fromLatin1(E2eTopology::lineUser), QString::fromLatin1(E2eTopology::linePassword)};
}

// Takes the first "name=number" in the output: "seconds=2.5" gives 2.5 for the name "seconds". A
// missing figure gives -1, which measure() rejects both as a time and as a count.
double figure(const QString& output, const QString& name) {
    const QRegularExpressionMatch match =
        QRegularExpression(name + QStringLiteral("=([0-9.]+)")).match(output);
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

// Runs the command in the client's namespace and hands its own "seconds" figure to the library as
// manual time, so starting the process does not count.
void measure(benchmark::State& state, const std::string& key, const QStringList& command,
             const QString& countName, double expectedCount) {
    for (auto _ : state) {
        const Outcome outcome = runIn(*topology, Ns::Client, command, 600000);
        const double seconds = figure(outcome.output, QStringLiteral("seconds"));
        // The count is checked as well as the exit code, so that a short download or a partly
        // failed series cannot pass as a fast one. Comparing doubles for equality is exact here,
        // as whole numbers of this size have exact doubles.
        if (outcome.exitCode != 0 || seconds <= 0 || figure(outcome.output, countName) != expectedCount) {
            state.SkipWithError(qPrintable(QStringLiteral("the client failed: ") + outcome.output));
            // SkipWithError does not leave the loop by itself. Returning here also keeps the
            // failed run out of the medians.
            return;
        }
        state.SetIterationTime(seconds);
        secondsByCase[key].push_back(seconds);
    }
}

void bulk(benchmark::State& state, bool direct) {
    measure(state, direct ? "bulk/direct" : "bulk/adapter",
            QStringList{topology->targetsTool(), QStringLiteral("fetch"),
                        QString::fromLatin1(E2eTopology::proxiedHost), QStringLiteral("80"),
                        QStringLiteral("/bytes/%1").arg(kBulkBytes)} +
                socksArguments(direct),
            QStringLiteral("bytes"), double(kBulkBytes));
    // The library divides this by the manual time, so the rate shown is that of the transfer
    // alone.
    state.SetBytesProcessed(state.iterations() * kBulkBytes);
}

void shortConnections(benchmark::State& state, bool direct) {
    measure(state, direct ? "short/direct" : "short/adapter",
            QStringList{topology->targetsTool(), QStringLiteral("connect-many"),
                        QString::fromLatin1(E2eTopology::proxiedHost), QStringLiteral("80"),
                        QString::number(kShortConnections)} +
                socksArguments(direct),
            QStringLiteral("ok"), kShortConnections);
    // A rate counter is divided by the manual time too: 2,000 connections in 4 s show as 500 per
    // second.
    state.counters["connections_per_s"] = benchmark::Counter(
        double(kShortConnections) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Reads one field of /proc/PID/status, whose lines look like "VmRSS:   51200 kB"; that one gives
// 51200. The field is passed with its colon, which is cut off with the name before the number is
// parsed. An unreadable file or an absent field gives -1.
qint64 residentKib(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong();
    return -1;
}

// Compares the engine's resident memory before the connections are opened with that while they are
// all open. No iteration time is set: the counters are the result, not the duration.
void heldConnections(benchmark::State& state, qint64 enginePid) {
    for (auto _ : state) {
        const qint64 before = residentKib(enginePid, "VmRSS:");
        std::unique_ptr<QProcess> holder =
            topology->start(Ns::Client, {topology->targetsTool(), QStringLiteral("hold"),
                                         QString::fromLatin1(E2eTopology::proxiedHost), QStringLiteral("80"),
                                         QString::number(kHeldConnections)});
        QByteArray output;
        // Waits for the first full line of the holder's output. The loop also ends when the
        // process has exited or nothing has arrived for 120 s; the check of the text below then
        // tells success from failure.
        while (!output.contains('\n') && holder->state() == QProcess::Running &&
               holder->waitForReadyRead(120000))
            output += holder->readAllStandardOutput();
        QThread::msleep(500); // the last sessions reach the line
        // Must be read before the holder's input is closed and its end awaited, while the
        // connections are still held.
        const qint64 with = residentKib(enginePid, "VmRSS:");
        holder->closeWriteChannel();
        holder->waitForFinished(30000);
        // Checked only after the holder was told to finish, so the failing path does not leave it
        // waiting on its input either, and its remaining output can go into the message.
        if (!output.startsWith(QByteArray("held=") + QByteArray::number(kHeldConnections))) {
            state.SkipWithError(qPrintable(QStringLiteral("could not hold the connections: ") +
                                           QString::fromUtf8(output + holder->readAll())));
            return;
        }
        state.counters["rss_kib_idle"] = double(before);
        state.counters["rss_kib_1000_open"] = double(with);
        // Growth spread over the connections: 40,000 KiB before and 72,000 KiB with 1,000 open
        // give 32 KiB each.
        state.counters["kib_per_connection"] = double(with - before) / kHeldConnections;
        // VmHWM is the peak over the process's whole life, so it also covers the bulk and short
        // runs made earlier with the same engine.
        state.counters["rss_kib_peak"] = double(residentKib(enginePid, "VmHWM:"));
    }
}

// Takes a copy because nth_element reorders its input. Five values give the third smallest; an
// even number gives the upper of the two middle ones, so 1, 2, 3, 4 give 3.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Direct time over adapter time: 4 s directly and 5 s through the adapter print 0.80x. If either
// side has no successful run, for instance when a filter left it out, its median is 0 and nothing
// is printed.
void printRatio(const char* what, const std::string& adapter, const std::string& direct) {
    const double throughAdapter = median(secondsByCase[adapter]);
    const double throughLine = median(secondsByCase[direct]);
    if (throughAdapter <= 0 || throughLine <= 0)
        return;
    std::printf("%-18s median %.3f s through the adapter, %.3f s through the SOCKS server directly: "
                "ratio %.2fx\n",
                what, throughAdapter, throughLine, throughLine / throughAdapter);
}

// kRuns single runs, each timed by the client itself.
void timedRuns(benchmark::internal::Benchmark* benchmark) {
    // The fixed single iteration keeps the library from repeating the body until its minimum time
    // is reached. Each repetition calls the function anew and adds one value to secondsByCase.
    benchmark->UseManualTime()->Iterations(1)->Repetitions(kRuns)->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Takes the library's own options, such as a filter, out of argv.
    benchmark::Initialize(&argc, argv);
    E2eTopology net;
    // A machine that cannot hold the topology counts as skipped, with exit code 0; failures from
    // here on return 1.
    if (!net.unavailable().isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(net.unavailable()));
        return 0;
    }
    if (const QString error = net.build(); !error.isEmpty()) {
        std::fprintf(stderr, "cannot build the topology: %s\n", qPrintable(error));
        return 1;
    }
    if (const QString error = net.startEngine(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    EngineClient client(net.socketPath());
    // Anything but the string "OK" ends the program before a benchmark is registered, so no figure
    // is taken without a running tunnel.
    const QJsonValue started = startTunnel(net, client);
    if (started != QJsonValue(QStringLiteral("OK"))) {
        std::fprintf(stderr, "the tunnel did not start: %s\n", qPrintable(started.toVariant().toString()));
        return 1;
    }
    topology = &net;

    // The lambdas capture the flag by value because they run only in RunSpecifiedBenchmarks(),
    // long after this loop.
    for (const bool direct : {false, true}) {
        benchmark::RegisterBenchmark(direct ? "bulk_1GiB/socks_directly" : "bulk_1GiB/through_adapter",
                                     [direct](benchmark::State& state) { bulk(state, direct); })
            ->Apply(timedRuns);
        benchmark::RegisterBenchmark(direct ? "short_2000/socks_directly" : "short_2000/through_adapter",
                                     [direct](benchmark::State& state) { shortConnections(state, direct); })
            ->Apply(timedRuns);
    }
    // Registered last, so by default it runs after the timed cases, against an engine that has
    // already carried their traffic.
    const qint64 enginePid = net.enginePid();
    benchmark::RegisterBenchmark("engine_rss_1000_open",
                                 [enginePid](benchmark::State& state) { heldConnections(state, enginePid); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The medians are complete only once RunSpecifiedBenchmarks() has returned.
    printRatio("bulk 1 GiB:", "bulk/adapter", "bulk/direct");
    printRatio("2,000 connections:", "short/adapter", "short/direct");
    topology = nullptr;
    return 0;
}
