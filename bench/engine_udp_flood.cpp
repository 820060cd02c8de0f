// What a hostile line and a loop into the adapter do to the real engine, in network namespaces of its
// own: the engine in one (the tests' EngineSandbox), a line of ours in another, joined by a veth pair.
// The line logs anyone in, answers UDP ASSOCIATE with the relay address it is told, counts the
// associations it is asked for, and as the configured dns-server answers every name with 10.0.0.2, an
// address in the adapter's network.
//
//   relay-loop      the line names 10.0.0.2:9 (the adapter's gateway) as its relay; one datagram, then
//                   a flood of kFloodDatagrams from kFloodSockets sockets
//   relay-local     the line names 127.0.0.1:5555, where a local service listens; kLocalDatagrams
//   direct-name     a Direct name (DOMAIN-KEYWORD) that the resolver answers with 10.0.0.2: one TCP
//                   connection and one UDP datagram to it
//   tcp-only        the line refuses UDP ASSOCIATE ("command not supported"): three datagrams to an
//                   address, then to a name (a fake address), each timed until it is refused
//   direct-range    the configuration holds IP-CIDR,10.0.0.0/8,Direct (around the adapter's range): one
//                   TCP connection, one UDP datagram and one ping to 10.0.0.2
// For each: the associations the line was asked for, datagrams a local service received, and the
// engine's descriptors (highest seen), VmRSS at the end, VmHWM and CPU seconds, sampled every 50 ms
// for kWatchSeconds. Needs root; prints why and exits otherwise. Everything it sends stays inside
// the two namespaces, bounded in count and time.
//
// Usage: engine_udp_flood [--engine PATH]   (PATH: another build of velmoproxy-engine, e.g. an older one)

#include "client_config_text.h"
#include "engine_sandbox.h"
#include "network_namespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int kFloodDatagrams = 2000;
constexpr int kFloodSockets = 200;
constexpr int kLocalDatagrams = 100;
constexpr int kWatchSeconds = 8;
const QString kLineAddress = QStringLiteral("172.31.77.2");
const QString kClientAddress = QStringLiteral("172.31.77.1");
// Where the application sends: an address only the adapter's default route leads to (the line's own
// address and the veth's network are routed around the adapter). Nothing is there; it only names a
// destination for the line.
const QString kTarget = QStringLiteral("203.0.113.7");

// The line: SOCKS5 on 1080 (login accepted, CONNECT refused, UDP ASSOCIATE answered with argv's
// relay, or refused as "command not supported" when the relay is "refuse"), DNS on 53 answering every A
// question with 10.0.0.2. Prints "associate" for each UDP ASSOCIATE request.
const char hostileLine[] = R"(
import socket, struct, sys, threading
host, relay_host, relay_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
def read(c, n):
    data = b''
    while len(data) < n:
        part = c.recv(n - len(data))
        if not part:
            raise OSError('closed')
        data += part
    return data
def serve(c):
    try:
        read(c, 1); methods = read(c, read(c, 1)[0])
        if 2 in methods:
            c.sendall(b'\x05\x02'); read(c, 1); read(c, read(c, 1)[0]); read(c, read(c, 1)[0]); c.sendall(b'\x01\x00')
        else:
            c.sendall(b'\x05\x00')
        head = read(c, 4)
        read(c, {1: 6, 4: 18}.get(head[3], 0) or read(c, 1)[0] + 2)
        if head[1] != 3 or relay_host == 'refuse':
            if head[1] == 3:
                print('associate', flush=True)
            c.sendall(b'\x05\x07\x00\x01' + bytes(6)); c.close(); return
        print('associate', flush=True)
        c.sendall(b'\x05\x00\x00\x01' + socket.inet_aton(relay_host) + struct.pack('!H', relay_port))
        while c.recv(4096):
            pass
    except OSError:
        pass
    c.close()
def dns():
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind((host, 53))
    while True:
        q, peer = u.recvfrom(2048)
        end = 12
        while end < len(q) and q[end]:
            end += q[end] + 1
        question = q[12:end + 5]
        answer = b'\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04' + socket.inet_aton('10.0.0.2')
        u.sendto(q[:2] + b'\x81\x80\x00\x01\x00\x01\x00\x00\x00\x00' + question + answer, peer)
threading.Thread(target=dns, daemon=True).start()
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind((host, 1080)); s.listen(512)
print('listening', flush=True)
while True:
    c, _ = s.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)";

// The application side in the engine's namespace. "udp HOST PORT COUNT SOCKETS SECONDS": COUNT
// datagrams spread over SOCKETS sockets within SECONDS. "tcp HOST PORT": one connection attempt
// (3 s). "ping HOST": one echo request. "fake NAME": the address the engine's DNS hands out for NAME.
// "listen PORT SECONDS": counts datagrams to 127.0.0.1:PORT. "udpwait HOST PORT": three datagrams, each
// from a fresh socket, and how each ended (answered, refused, timeout after 10 s) after how long.
const char application[] = R"(
import socket, struct, sys, time
mode = sys.argv[1]
if mode == 'udp':
    host, port, count, sockets, seconds = sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
    socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(sockets)]
    end = time.time() + seconds
    sent = 0
    for i in range(count):
        if time.time() > end:
            break
        try:
            socks[i % sockets].sendto(b'flood', (host, port)); sent += 1
        except OSError:
            pass
        time.sleep(seconds / count / 2)
    print('sent=%d' % sent)
elif mode == 'udpwait':
    for i in range(3):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.settimeout(10)
        s.connect((sys.argv[2], int(sys.argv[3])))
        started = time.time(); s.send(b'hello')
        try:
            s.recv(2048); outcome = 'answered'
        except ConnectionRefusedError:
            outcome = 'refused'
        except OSError as e:
            outcome = type(e).__name__
        print('%s-%dms' % (outcome, (time.time() - started) * 1000), end=' ')
        s.close()
    print()
elif mode == 'tcp':
    s = socket.socket(); s.settimeout(3)
    try:
        s.connect((sys.argv[2], int(sys.argv[3]))); print('connected')
    except OSError as e:
        print('failed', type(e).__name__)
elif mode == 'fake':
    q = struct.pack('!6H', 0x4242, 0x0100, 1, 0, 0, 0) + b''.join(bytes([len(l)]) + l.encode() for l in sys.argv[2].split('.')) + b'\0\0\1\0\1'
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.settimeout(3)
    u.sendto(q, ('203.0.113.53', 53))
    print(socket.inet_ntoa(u.recv(2048)[-4:]))
elif mode == 'ping':
    p = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    body = struct.pack('!BBHHH', 8, 0, 0, 0x4242, 1) + b'bench'
    total = sum(struct.unpack('!%dH' % (len(body) // 2), body[:len(body) // 2 * 2])) + (body[-1] << 8 if len(body) % 2 else 0)
    total = (total & 0xffff) + (total >> 16); total = (total & 0xffff) + (total >> 16)
    p.sendto(body[:2] + struct.pack('!H', ~total & 0xffff) + body[4:], (sys.argv[2], 0))
    print('pinged')
elif mode == 'listen':
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(('127.0.0.1', int(sys.argv[2])))
    u.settimeout(0.2)
    end = time.time() + float(sys.argv[3]); got = 0
    while time.time() < end:
        try:
            u.recv(2048); got += 1
        except OSError:
            pass
    print('received=%d' % got)
)";

struct Sample {
    qint64 rssKiB = 0;
    qint64 hwmKiB = 0;
    qint64 descriptors = 0;
    double cpuSeconds = 0;
};

Sample sample(qint64 pid) {
    Sample s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                s.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
            if (line.startsWith("VmHWM:"))
                s.hwmKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    s.descriptors = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::Files | QDir::System).size();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            s.cpuSeconds =
                double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
    }
    return s;
}

class FloodBench {
public:
    explicit FloodBench(QString engine) : engine_(std::move(engine)) {}
    ~FloodBench() {
        stop(line_);
        if (!prx_.isEmpty())
            network_namespace::remove(prx_);
    }

    QString setUp() {
        if (!sandbox_.unavailable().isEmpty())
            return sandbox_.unavailable();
        network_namespace::removeAbandoned(QStringLiteral("velmo-udpflood-"));
        prx_ = QStringLiteral("velmo-udpflood-%1-p").arg(QCoreApplication::applicationPid());
        if (const QString error = network_namespace::add(prx_); !error.isEmpty())
            return error;
        const QString cli = sandbox_.namespaceName();
        const QList<QStringList> steps = {
            {"ip", "-n", prx_, "link", "set", "lo", "up"},
            {"ip", "-n", cli, "link", "add", "vufc", "type", "veth", "peer", "name", "vufp", "netns", prx_},
            {"ip", "-n", cli, "addr", "add", kClientAddress + "/24", "dev", "vufc"},
            {"ip", "-n", cli, "link", "set", "vufc", "up"},
            {"ip", "-n", prx_, "addr", "add", kLineAddress + "/24", "dev", "vufp"},
            {"ip", "-n", prx_, "link", "set", "vufp", "up"},
        };
        for (const QStringList& step : steps) {
            QProcess ip;
            ip.start(step.first(), step.mid(1));
            if (!ip.waitForFinished(10000) || ip.exitCode() != 0)
                return QStringLiteral("%1: %2").arg(step.join(u' '),
                                                    QString::fromUtf8(ip.readAllStandardError()));
        }
        return {};
    }

    // One scenario from a fresh engine and line; prints its figures.
    void run(const QString& name, const QString& relay, const QStringList& directRanges,
             const std::function<void()>& traffic) {
        stop(line_);
        sandbox_.stopEngine();
        const QStringList relayParts = relay.split(u':');
        line_ = std::make_unique<QProcess>();
        line_->start(QStringLiteral("ip"), {"netns", "exec", prx_, "python3", "-c", hostileLine, kLineAddress,
                                            relayParts.value(0), relayParts.value(1)});
        if (!line_->waitForReadyRead(10000)) {
            std::printf("%s: the line did not start\n", qPrintable(name));
            return;
        }
        line_->readAll();
        const QStringList wrapper = engine_.isEmpty()
                                        ? QStringList{}
                                        : QStringList{"sh", "-c", "shift; exec \"$ENGINE\" \"$@\"", "sh"};
        if (!engine_.isEmpty())
            qputenv("ENGINE", engine_.toLocal8Bit());
        if (const QString error = sandbox_.startEngine({}, wrapper); !error.isEmpty()) {
            std::printf("%s: %s\n", qPrintable(name), qPrintable(error));
            return;
        }
        ClientConfig c;
        c.ip = kLineAddress;
        c.dnsServers = {kLineAddress};
        c.directRanges = directRanges;
        c.directKeywords = {QStringLiteral("loop.bench")};
        const QString config = sandbox_.writeFile(QStringLiteral("config.conf"), clientConfigText(c));
        EngineClient client(sandbox_.socketPath());
        const QJsonValue answer =
            client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}, 30000);
        const QString answerText = answer.isString()
                                       ? answer.toString()
                                       : answer.toObject().value(QStringLiteral("error")).toString();
        if (answerText != u"OK") {
            std::printf("%-13s startProxy refused it: %s\n", qPrintable(name), qPrintable(answerText));
            return;
        }
        const qint64 pid = sandbox_.enginePid();
        const Sample start = sample(pid);
        Sample highest = start;
        std::unique_ptr<QProcess> listener = inEngine({"listen", "5555", QString::number(kWatchSeconds)});
        QThread::msleep(300);
        std::thread work(traffic);
        QElapsedTimer watch;
        watch.start();
        Sample last = start;
        while (watch.elapsed() < kWatchSeconds * 1000) {
            last = sample(pid);
            highest.descriptors = std::max(highest.descriptors, last.descriptors);
            highest.hwmKiB = std::max(highest.hwmKiB, last.hwmKiB);
            QThread::msleep(50);
        }
        work.join();
        const QString received = finish(*listener, 15000);
        QByteArray lineOutput = line_->readAll();
        while (line_->waitForReadyRead(200))
            lineOutput += line_->readAll();
        const int associations = QString::fromUtf8(lineOutput).count(QStringLiteral("associate"));
        const bool alive = sandbox_.stopEngine() >= 0;
        std::printf("%-13s associations=%d local-service-%s descriptors=%lld->%lld(max) VmRSS=%lld->%lld KiB "
                    "VmHWM=%lld KiB cpu=%.2f s%s\n",
                    qPrintable(name), associations, qPrintable(received), start.descriptors,
                    highest.descriptors, start.rssKiB, last.rssKiB, highest.hwmKiB,
                    last.cpuSeconds - start.cpuSeconds, alive ? "" : " (the engine did not stop cleanly)");
        std::fflush(stdout);
    }

    // Runs the application script in the engine's namespace and waits for it; its output.
    QString app(const QStringList& arguments, int timeoutMs = 30000) {
        std::unique_ptr<QProcess> process = inEngine(arguments);
        return finish(*process, timeoutMs);
    }

private:
    std::unique_ptr<QProcess> inEngine(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(QStringLiteral("ip"),
                       QStringList{"netns", "exec", sandbox_.namespaceName(), "python3", "-c", application} +
                           arguments);
        process->waitForStarted(10000);
        return process;
    }
    // Its output once it ended, or was ended after timeoutMs.
    static QString finish(QProcess& process, int timeoutMs) {
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished(5000);
        }
        return QString::fromUtf8(process.readAll()).trimmed();
    }
    static void stop(std::unique_ptr<QProcess>& process) {
        if (!process)
            return;
        process->kill();
        process->waitForFinished(5000);
        process.reset();
    }

    QString engine_;
    EngineSandbox sandbox_;
    QString prx_;
    std::unique_ptr<QProcess> line_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--engine"));
    FloodBench bench(at > 0 ? arguments.value(at + 1) : QString());
    if (const QString why = bench.setUp(); !why.isEmpty()) {
        std::printf("cannot run: %s\n", qPrintable(why));
        return 0;
    }
    const QString udp = QStringLiteral("udp");
    bench.run(QStringLiteral("relay-loop/1"), QStringLiteral("10.0.0.2:9"), {}, [&] {
        bench.app({udp, kTarget, "7", "1", "1", "1"});
    });
    bench.run(QStringLiteral("relay-loop"), QStringLiteral("10.0.0.2:9"), {}, [&] {
        bench.app({udp, kTarget, "7", QString::number(kFloodDatagrams), QString::number(kFloodSockets), "5"});
    });
    bench.run(QStringLiteral("relay-local"), QStringLiteral("127.0.0.1:5555"), {}, [&] {
        bench.app({udp, kTarget, "7", QString::number(kLocalDatagrams), "10", "3"});
    });
    for (const bool byName : {false, true}) {
        bench.run(byName ? QStringLiteral("tcp-only/name") : QStringLiteral("tcp-only/addr"),
                  QStringLiteral("refuse:0"), {}, [&] {
                      const QString host = byName ? bench.app({"fake", "udp.bench"}) : kTarget;
                      std::printf("  %s: %s\n", byName ? "to a name" : "to an address",
                                  qPrintable(bench.app({"udpwait", host, "7"}, 60000)));
                  });
    }
    bench.run(QStringLiteral("direct-name"), QStringLiteral("0.0.0.0:9"), {}, [&] {
        const QString fake = bench.app({"fake", "loop.bench"});
        bench.app({"tcp", fake, "80"});
        bench.app({udp, fake, "9", "1", "1", "1"});
    });
    bench.run(QStringLiteral("direct-range"), QStringLiteral("0.0.0.0:9"), {QStringLiteral("10.0.0.0/8")},
              [&] {
                  bench.app({"tcp", "10.0.0.2", "80"});
                  bench.app({udp, "10.0.0.2", "9", "1", "1", "1"});
                  bench.app({"ping", "10.0.0.2"});
              });
    return 0;
}
