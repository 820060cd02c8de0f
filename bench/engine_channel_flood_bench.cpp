// The engine's memory while one member of its group floods the channel: kFloodConnections connections
// (from one process) that send loadLibrary requests as fast as the engine takes them and never read a
// reply, for kFloodSeconds, while another member (root here) asks isRunning every 200 ms on a connection
// of its own.
// reconnecting:0 keeps the first kFloodConnections connections; reconnecting:1 opens a new one whenever
// the engine closes or refuses one.
// Per run, a fresh engine in a network namespace of its own (as the engine tests run it):
//   rss_before_MiB   VmRSS before the flood
//   rss_peak_MiB     VmHWM at the end of the flood (the engine's high-water mark)
//   rss_end_MiB      VmRSS at the end of the flood
//   rss_after_MiB    VmRSS 2 s after the flood ended
//   call_ms_median   the other member's call time, median, and call_ms_max its worst
//   calls_failed     calls of the other member that got no reply within 5 s
// The figures come from /proc; the medians over the runs follow them. --engine PATH measures another
// build of the engine (say, one built from an earlier commit) with the same flood.
// Needs root (namespaces, a second uid); prints why and exits otherwise:
//   sudo build/bench/engine_channel_flood_bench [--engine PATH]

#include "engine_sandbox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFloodConnections = 100;
constexpr int kFloodSeconds = 6;
constexpr int kRuns = 3;
constexpr gid_t kGroup = 4242;
constexpr uid_t kMember = 65534;

QString engineBinary; // empty: the one built beside this bench

double statusMiB(qint64 pid, const char* field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpression line(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1StringView(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

sockaddr_un unixAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(),
                std::min<size_t>(native.size(), sizeof(address.sun_path) - 1));
    return address;
}

int connectTo(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The flooding member, in a child process: only async-signal-safe calls after the fork. Reconnecting, it
// opens a connection again as soon as the engine has closed it, to keep kFloodConnections open.
pid_t startFlood(const sockaddr_un& address, const QByteArray& burst, bool reconnecting) {
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const gid_t groups[] = {kGroup};
    if (::setgroups(1, groups) != 0 || ::setresgid(kMember, kMember, kMember) != 0 ||
        ::setresuid(kMember, kMember, kMember) != 0)
        ::_exit(2);
    int fds[kFloodConnections];
    qsizetype sent[kFloodConnections] = {}; // where in the burst each connection is, so lines stay whole
    for (int& fd : fds) {
        fd = connectTo(address);
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    for (;;) {
        bool tookAny = false;
        for (int i = 0; i < kFloodConnections; ++i) {
            const ssize_t n = fds[i] < 0
                                  ? -1
                                  : ::send(fds[i], burst.constData() + sent[i],
                                           size_t(burst.size() - sent[i]), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] = (sent[i] + n) % burst.size();
                tookAny = true;
            }
            if (reconnecting && (fds[i] < 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))) {
                if (fds[i] >= 0)
                    ::close(fds[i]);
                fds[i] = connectTo(address);
                if (fds[i] >= 0)
                    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
                sent[i] = 0;
            }
        }
        // As fast as the engine takes it; a short pause only while it takes nothing.
        if (!tookAny) {
            const timespec pause{0, 1'000'000};
            ::nanosleep(&pause, nullptr);
        }
    }
}

// One isRunning call on a blocking connection; its time in ms, or -1 without its reply within 5 s. A late
// reply to an earlier call is passed over.
double timedCall(int fd, int id) {
    QElapsedTimer clock;
    clock.start();
    const QByteArray request =
        "{\"id\":" + QByteArray::number(id) + ",\"method\":\"isRunning\",\"args\":{\"name\":\"x\"}}\n";
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) != request.size())
        return -1;
    const QByteArray mine = "\"id\":" + QByteArray::number(id) + ",";
    QByteArray line;
    char byte = 0;
    pollfd wait{fd, POLLIN, 0};
    while (clock.elapsed() < 5000 && ::poll(&wait, 1, int(5000 - clock.elapsed())) == 1 &&
           ::read(fd, &byte, 1) == 1) {
        if (byte != '\n') {
            line += byte;
            continue;
        }
        if (line.contains(mine))
            return double(clock.nsecsElapsed()) / 1e6;
        line.clear();
    }
    return -1;
}

void spin(int ms, EngineSandbox& sandbox) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        sandbox.engineLog(); // the engine must never block on a full log pipe
        QThread::msleep(5);
    }
}

void channelFlood(benchmark::State& state) {
    for (auto _ : state) {
        EngineSandbox sandbox;
        if (!sandbox.unavailable().isEmpty()) {
            state.SkipWithError(qPrintable(sandbox.unavailable()));
            return;
        }
        QStringList wrapper;
        if (!engineBinary.isEmpty())
            wrapper = {QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("shift; exec \"$0\" \"$@\""), engineBinary};
        const QString error = sandbox.startEngine({QStringLiteral("--allow-uid"), QStringLiteral("0"),
                                                   QStringLiteral("--allow-gid"), QString::number(kGroup)},
                                                  wrapper);
        if (!error.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        const qint64 pid = sandbox.enginePid();
        const sockaddr_un address = unixAddress(sandbox.socketPath());
        const int caller = connectTo(address);
        if (caller < 0) {
            state.SkipWithError("cannot connect to the engine");
            return;
        }
        spin(500, sandbox);
        const double before = statusMiB(pid, "VmRSS");

        QByteArray burst;
        for (int id = 1; id <= 2000; ++id)
            burst += "{\"id\":" + QByteArray::number(id) + ",\"method\":\"loadLibrary\"}\n";
        const pid_t flood = startFlood(address, burst, state.range(0) != 0);
        std::vector<double> calls;
        int failed = 0;
        QElapsedTimer clock;
        clock.start();
        for (int id = 1; clock.elapsed() < kFloodSeconds * 1000; ++id) {
            spin(200, sandbox);
            const double ms = timedCall(caller, id);
            if (ms < 0)
                ++failed;
            else
                calls.push_back(ms);
        }
        const double peak = statusMiB(pid, "VmHWM");
        const double end = statusMiB(pid, "VmRSS");
        ::kill(flood, SIGKILL);
        ::waitpid(flood, nullptr, 0);
        spin(2000, sandbox);
        const double after = statusMiB(pid, "VmRSS");
        ::close(caller);
        sandbox.stopEngine();

        std::sort(calls.begin(), calls.end());
        state.counters["rss_before_MiB"] = before;
        state.counters["rss_peak_MiB"] = peak;
        state.counters["rss_end_MiB"] = end;
        state.counters["rss_after_MiB"] = after;
        state.counters["call_ms_median"] = calls.empty() ? -1 : calls[calls.size() / 2];
        state.counters["call_ms_max"] = calls.empty() ? -1 : calls.back();
        state.counters["calls_failed"] = failed;
        state.SetIterationTime(double(clock.elapsed()) / 1000.0);
    }
}

} // namespace

BENCHMARK(channelFlood)
    ->ArgName("reconnecting")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Repetitions(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (::geteuid() != 0) {
        std::printf("engine_channel_flood_bench needs root: it creates a network namespace and calls as "
                    "another user\n");
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--engine") == 0)
            engineBinary = QString::fromLocal8Bit(argv[i + 1]);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
