// One latency probe to 127.0.0.1 by each of the three mechanisms, 1,000 probes one after another as
// the latency test sends them, against a baseline in the same run: the same echo over a bare blocking
// socket (poll, no event loop, no coroutine). median_us is the median wall time of one probe;
// fds_left counts descriptors still open after the last probe that were not after the first.
//
// As root the benchmark moves itself into a network namespace of its own, where datagram ICMP sockets
// are allowed to every group, so that all mechanisms can be measured without touching the machine's
// settings; the namespace has no name left and ends with the process.

#include "platform/linux/icmp_packet.h"
#include "platform/linux/linux_icmp_echo.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kProbes = 1000;
const QHostAddress kLoopback(QHostAddress::LocalHost);

int openFileDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
}

void setMedian(benchmark::State& state, std::vector<qint64>& nanoseconds) {
    if (nanoseconds.empty())
        return;
    std::nth_element(nanoseconds.begin(), nanoseconds.begin() + nanoseconds.size() / 2, nanoseconds.end());
    state.counters["median_us"] = double(nanoseconds[nanoseconds.size() / 2]) / 1000.0;
}

void probeBy(benchmark::State& state, LinuxIcmpEcho::Mechanism mechanism) {
    LinuxIcmpEcho echo(mechanism);
    if (!QCoro::waitFor(echo.echo(IcmpEchoRequest{kLoopback}))) {
        state.SkipWithError("this mechanism is not available here");
        return;
    }
    const int fdsBefore = openFileDescriptors();
    std::vector<qint64> nanoseconds;
    nanoseconds.reserve(kProbes);
    QElapsedTimer elapsed;
    for (auto _ : state) {
        elapsed.start();
        const std::optional<int> answer = QCoro::waitFor(echo.echo(IcmpEchoRequest{kLoopback}));
        nanoseconds.push_back(elapsed.nsecsElapsed());
        if (!answer) {
            state.SkipWithError("a probe got no answer");
            break;
        }
    }
    setMedian(state, nanoseconds);
    state.counters["fds_left"] = openFileDescriptors() - fdsBefore;
}

// The least an echo costs: one blocking exchange on a fresh socket of the kind, matched the same way.
bool bareEcho(int type) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return false;
    const int timeToLive = 255;
    ::setsockopt(fd, SOL_IP, IP_TTL, &timeToLive, sizeof timeToLive);
    static quint16 sequence = 0;
    const icmp_packet::SentEcho sent{kLoopback.toIPv4Address(), 0x5157, ++sequence};
    const QByteArray packet = icmp_packet::echoRequest(sent.identifier, sent.sequence);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(sent.address);
    bool answered = false;
    if (::sendto(fd, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof destination) > 0) {
        pollfd waiting{fd, POLLIN, 0};
        while (!answered && ::poll(&waiting, 1, 2000) > 0) {
            char data[2048];
            sockaddr_in source{};
            socklen_t sourceSize = sizeof source;
            const ssize_t size =
                ::recvfrom(fd, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&source), &sourceSize);
            if (size < 0)
                break;
            const QByteArrayView received(data, size);
            const icmp_packet::Verdict verdict =
                type == SOCK_DGRAM
                    ? icmp_packet::readDatagramMessage(received, ntohl(source.sin_addr.s_addr), sent)
                    : icmp_packet::readRawPacket(received, sent);
            answered = verdict.kind == icmp_packet::Verdict::reply;
        }
    }
    ::close(fd);
    return answered;
}

void bareProbe(benchmark::State& state, int type) {
    if (!bareEcho(type)) {
        state.SkipWithError("this kind of socket is not available here");
        return;
    }
    std::vector<qint64> nanoseconds;
    nanoseconds.reserve(kProbes);
    QElapsedTimer elapsed;
    for (auto _ : state) {
        elapsed.start();
        const bool answered = bareEcho(type);
        nanoseconds.push_back(elapsed.nsecsElapsed());
        if (!answered) {
            state.SkipWithError("a probe got no answer");
            break;
        }
    }
    setMedian(state, nanoseconds);
}

void BM_DatagramSocket(benchmark::State& state) {
    probeBy(state, LinuxIcmpEcho::Mechanism::datagramSocket);
}
void BM_RawSocket(benchmark::State& state) {
    probeBy(state, LinuxIcmpEcho::Mechanism::rawSocket);
}
void BM_PingCommand(benchmark::State& state) {
    probeBy(state, LinuxIcmpEcho::Mechanism::pingCommand);
}
void BM_BareDatagramSocket(benchmark::State& state) {
    bareProbe(state, SOCK_DGRAM);
}
void BM_BareRawSocket(benchmark::State& state) {
    bareProbe(state, SOCK_RAW);
}

bool runIp(const QString& ip, const QStringList& arguments) {
    QProcess process;
    process.start(ip, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Empty when this process now runs in a network namespace of its own, else why not.
QString isolateInOwnNetwork() {
    if (::geteuid() != 0)
        return QStringLiteral("not root");
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"));
    if (ip.isEmpty())
        return QStringLiteral("no ip command");
    const QString name = QStringLiteral("velmo-ping-bench-%1").arg(::getpid());
    if (!runIp(ip, {QStringLiteral("netns"), QStringLiteral("add"), name}))
        return QStringLiteral("ip netns add failed");
    const int fd = ::open(qPrintable(QStringLiteral("/run/netns/") + name), O_RDONLY | O_CLOEXEC);
    const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    if (fd >= 0)
        ::close(fd);
    // The name goes at once; the namespace lives on while this process is in it.
    runIp(ip, {QStringLiteral("netns"), QStringLiteral("del"), name});
    if (!entered)
        return QStringLiteral("setns failed");
    if (!runIp(ip,
               {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}))
        return QStringLiteral("loopback not up");
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    if (!range.open(QIODevice::WriteOnly) || range.write("0 2147483647\n") < 0)
        return QStringLiteral("ping_group_range not writable");
    return {};
}

void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(kProbes);
}

} // namespace

BENCHMARK(BM_BareDatagramSocket)->Apply(configure);
BENCHMARK(BM_DatagramSocket)->Apply(configure);
BENCHMARK(BM_BareRawSocket)->Apply(configure);
BENCHMARK(BM_RawSocket)->Apply(configure);
BENCHMARK(BM_PingCommand)->Apply(configure);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString notIsolated = isolateInOwnNetwork();
    std::fprintf(stderr, "network: %s\n",
                 notIsolated.isEmpty() ? "own namespace"
                                       : qPrintable(QStringLiteral("the machine's (%1)").arg(notIsolated)));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
