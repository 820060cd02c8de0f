#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"
#include "process_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// One local process must not deny service to the others: floods of DNS over TCP at a silent resolver,
// of short connections and of UDP ports leave the engine's memory bounded and everyone else served, UDP
// to a line that carries TCP only fails at once instead of vanishing, and a second engine leaves the
// running tunnel's routing alone. The floods are small Python
// programs in cli, each bounded in count and time.

using Ns = E2eTopology::Namespace;

namespace {

const QString lineAddress = QString::fromLatin1(E2eTopology::lineAddress);
const QString proxiedUrl = QStringLiteral("http://%1/ip").arg(QString::fromLatin1(E2eTopology::proxiedHost));

// Queries for TXT records (forwarded to the resolver, never answered by the engine itself), streamed
// over TCP to port 53 for the given seconds; a send blocked for a second starts a new connection.
const char dnsOverTcpFlood[] = R"(
import socket, struct, sys, time
host, seconds = sys.argv[1], float(sys.argv[2])
def frame(i):
    name = b''.join(bytes([len(l)]) + l for l in [b'q%d' % i, b'flood', b'test']) + b'\0'
    message = struct.pack('!6H', i & 0xffff, 0x0100, 1, 0, 0, 0) + name + struct.pack('!2H', 16, 1)
    return struct.pack('!H', len(message)) + message
batch = b''.join(frame(i) for i in range(1000))
end = time.time() + seconds
sent = connections = 0
while time.time() < end:
    s = socket.socket()
    s.settimeout(1)
    try:
        s.connect((host, 53))
        connections += 1
        while time.time() < end:
            sent += s.send(batch)
    except OSError:
        pass
    finally:
        s.close()
print('sent=%d connections=%d' % (sent, connections))
)";

// Short TCP connections one after another. Closed by the client at once, or (with "read") after the
// HTTP server answered and closed first.
const char connectionChurn[] = R"(
import socket, sys, time
host, port, count, seconds, mode = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
end = time.time() + seconds
ok = failed = 0
for i in range(count):
    if time.time() > end:
        break
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect((host, port))
        if mode == 'read':
            s.sendall(b'GET /ip HTTP/1.0\r\n\r\n')
            while s.recv(4096):
                pass
        ok += 1
    except OSError:
        failed += 1
    finally:
        s.close()
print('ok=%d failed=%d' % (ok, failed))
)";

// One datagram from each of many sockets, so from as many source ports.
const char udpPortChurn[] = R"(
import socket, sys, time
host, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
end = time.time() + seconds
sent = 0
sockets = []
for i in range(count):
    if time.time() > end:
        break
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.sendto(b'x', (host, port))
    sockets.append(s)
    if len(sockets) > 200:
        sockets.pop(0).close()
    sent += 1
print('sent=%d' % sent)
)";

// One UDP socket talking to the echo every 200 ms: how many replies came, and from which of the
// line's ports the echo saw the datagrams (it names the sender).
const char udpConversation[] = R"(
import socket, sys, time
host, port, seconds = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(1)
s.connect((host, port))
end = time.time() + seconds
sent = replies = 0
senders = set()
while time.time() < end:
    s.send(b'ping')
    sent += 1
    try:
        senders.add(s.recv(2048).decode(errors='replace').split(' from ')[-1])
        replies += 1
    except OSError:
        pass
    time.sleep(0.2)
print('sent=%d replies=%d senders=%s' % (sent, replies, ','.join(sorted(senders))))
)";

// Datagrams through a line that refuses UDP ASSOCIATE: how long each took to be refused.
const char udpRefused[] = R"(
import socket, sys, time
host, port, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(count):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(10)
    s.connect((host, port))
    started = time.time()
    s.send(b'hello')
    try:
        s.recv(2048)
        outcome = 'answered'
    except ConnectionRefusedError:
        outcome = 'refused'
    except OSError as error:
        outcome = type(error).__name__
    print('%s %d' % (outcome, int((time.time() - started) * 1000)))
    s.close()
)";

qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("VmRSS:\\s+(\\d+) kB"))
                                              .match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}

Outcome python(E2eTopology& net, const char* program, const QStringList& arguments, int timeoutMs) {
    return runIn(net, Ns::Client,
                 QStringList{QStringLiteral("python3"), QStringLiteral("-c"), QString::fromLatin1(program)} +
                     arguments,
                 timeoutMs);
}

int figure(const QString& output, const QString& key) {
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("\\b%1=(\\d+)").arg(key)).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class EngineE2eSharingTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        net_ = std::make_unique<E2eTopology>();
        if (!net_->unavailable().isEmpty())
            QSKIP(qPrintable(net_->unavailable()));
        QCOMPARE(net_->build(), QString());
        if (runIn(*net_, Ns::Client, {QStringLiteral("python3"), QStringLiteral("-c"), QStringLiteral("0")})
                .exitCode != 0)
            QSKIP("python3 is not installed");
        QCOMPARE(net_->startEngine(), QString());
    }

    void cleanup() {
        if (QTest::currentTestFailed() && net_)
            warnWithLogs(*net_);
        net_.reset();
    }

    // A client streams queries over TCP while the resolver never completes the connection, or accepts it
    // and then reads nothing: the engine stops reading the client instead of queueing for the resolver,
    // so its memory stays within a few megabytes, and DNS keeps working for everyone else.
    void dnsOverTcpFloodAtASilentResolver_data() {
        QTest::addColumn<QString>("silence");
        QTest::newRow("never accepts") << QStringLiteral("tcp dport 53 drop");
        QTest::newRow("accepts, then reads nothing")
            << QStringLiteral("tcp dport 53 ct state established drop");
    }
    void dnsOverTcpFloodAtASilentResolver() {
        QFETCH(QString, silence);
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        for (const QString& step : {QStringLiteral("add table inet silent"),
                                    QStringLiteral("add chain inet silent input { type filter hook input "
                                                   "priority 0 ; }"),
                                    QStringLiteral("add rule inet silent input ip daddr %1 %2")
                                        .arg(QString::fromLatin1(E2eTopology::dnsAddress), silence)}) {
            QString output;
            QVERIFY2(net_->run(Ns::Wan, QStringList{QStringLiteral("nft")} + step.split(u' '), &output) == 0,
                     qPrintable(output));
        }

        const qint64 pid = net_->enginePid();
        const qint64 before = residentKiB(pid);
        const Outcome flood =
            python(*net_, dnsOverTcpFlood,
                   {QString::fromLatin1(E2eTopology::dnsAddress), QStringLiteral("15")}, 60000);
        const qint64 after = residentKiB(pid);
        qInfo("DNS over TCP flood: %s; engine VmRSS %lld KiB before, %lld KiB after",
              qPrintable(flood.output), before, after);
        QCOMPARE(flood.exitCode, 0);
        QVERIFY(figure(flood.output, QStringLiteral("connections")) > 0);
        // Unbounded, the engine takes in every query the client writes: hundreds of megabytes in 15 s.
        QVERIFY2(after - before < 48 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));

        QVERIFY(net_->engineRunning());
        QVERIFY(isFakeAddress(resolveInClient(*net_, QString::fromLatin1(E2eTopology::proxiedHost))));
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
    }

    // More short connections than the NAT holds, faster than its entries used to expire: the table
    // keeps room, and a connection from another process afterwards goes through.
    void connectionChurnLeavesRoomForOthers_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("count");
        QTest::newRow("client closes first") << QStringLiteral("close") << 20000;
        QTest::newRow("server closes first") << QStringLiteral("read") << 20000;
    }
    void connectionChurnLeavesRoomForOthers() {
        QFETCH(QString, mode);
        QFETCH(int, count);
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);

        // The Direct host by name: its fake address enters the adapter and crosses the NAT, and the engine
        // and the kernel, not the line, set the pace. (A Direct range would be routed around the engine.)
        const QString direct = resolveInClient(*net_, QString::fromLatin1(E2eTopology::directHost));
        QVERIFY2(isFakeAddress(direct), qPrintable(direct));
        const qint64 pid = net_->enginePid();
        const qint64 before = residentKiB(pid);
        const Outcome churn = python(
            *net_, connectionChurn,
            {direct, QStringLiteral("80"), QString::number(count), QStringLiteral("90"), mode}, 150000);
        const qint64 after = residentKiB(pid);
        qInfo("connection churn (%s): %s; engine VmRSS %lld KiB before, %lld KiB after", qPrintable(mode),
              qPrintable(churn.output), before, after);
        QCOMPARE(churn.exitCode, 0);
        QVERIFY2(figure(churn.output, QStringLiteral("ok")) > 1000, qPrintable(churn.output));

        QVERIFY(net_->engineRunning());
        const Outcome other =
            curlFromClient(*net_, proxiedUrl, {QStringLiteral("--max-time"), QStringLiteral("20")});
        QCOMPARE(other.output, lineAddress);
        QVERIFY2(after - before < 64 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));
    }

    // Another process floods UDP from thousands of ports while one keeps a conversation through the line:
    // that conversation keeps its session (the line sees no second UDP association) and gets its replies.
    void udpPortChurnSparesActiveSessions() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        const QString direct = resolveInClient(*net_, QString::fromLatin1(E2eTopology::directHost));
        QVERIFY2(isFakeAddress(direct), qPrintable(direct));
        const auto associations = [this] { return net_->lineLog().count(QStringLiteral("udpassociate")); };

        const qint64 pid = net_->enginePid();
        const qint64 before = residentKiB(pid);
        std::unique_ptr<QProcess> conversation =
            net_->start(Ns::Client, {QStringLiteral("python3"), QStringLiteral("-c"),
                                     QString::fromLatin1(udpConversation),
                                     QString::fromLatin1(E2eTopology::proxiedHostAddress),
                                     QString::number(E2eTopology::udpEchoPort), QStringLiteral("25")});
        QTest::qWait(3000);
        const qsizetype associationsBefore = associations();
        // To the Direct host by name, where nothing listens on the port: every datagram opens a session
        // and none is answered.
        const Outcome flood =
            python(*net_, udpPortChurn,
                   {direct, QStringLiteral("9"), QStringLiteral("5000"), QStringLiteral("15")}, 60000);
        QVERIFY(conversation->waitForFinished(60000));
        const QString talked = QString::fromUtf8(conversation->readAllStandardOutput()).trimmed();
        const qint64 after = residentKiB(pid);
        qInfo("UDP port churn: %s, beside it: %s; engine VmRSS %lld KiB before, %lld KiB after",
              qPrintable(flood.output), qPrintable(talked), before, after);
        QCOMPARE(flood.exitCode, 0);
        QVERIFY2(figure(flood.output, QStringLiteral("sent")) > 1000, qPrintable(flood.output));
        const int sent = figure(talked, QStringLiteral("sent"));
        const int replies = figure(talked, QStringLiteral("replies"));
        QVERIFY2(sent > 20 && replies >= sent - 3, qPrintable(talked));
        qInfo("the line logged \"udpassociate\" %lld times before the flood, %lld times after",
              qlonglong(associationsBefore), qlonglong(associations()));
        QVERIFY(associationsBefore > 0);
        QCOMPARE(associations(), associationsBefore);
        QVERIFY2(after - before < 64 * 1024,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(after - before)));

        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
    }

    // A line that carries TCP only: UDP through it is answered with port unreachable at once, so the
    // application falls back to TCP; the refusal is remembered, and TCP still goes through.
    void udpThroughATcpOnlyLineIsRefusedAtOnce() {
        QCOMPARE(net_->startLine(false), QString());
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));

        const Outcome outcome = python(*net_, udpRefused,
                                       {QString::fromLatin1(E2eTopology::proxiedHostAddress),
                                        QString::number(E2eTopology::udpEchoPort), QStringLiteral("3")},
                                       60000);
        qInfo("UDP through a TCP-only line: %s", qPrintable(outcome.output.simplified()));
        const QStringList lines = outcome.output.trimmed().split(u'\n');
        QCOMPARE(lines.size(), 3);
        for (const QString& line : lines) {
            QVERIFY2(line.startsWith(QStringLiteral("refused ")), qPrintable(outcome.output));
            // Well below the application's own time-out of 10 s, and below any resolver's retry.
            QVERIFY2(line.section(u' ', 1).toInt() < 3000, qPrintable(outcome.output));
        }
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
    }

    // Another engine on the same machine (its own socket and state folder, as a second service or a copy
    // started by hand would have) and a cleanup run while the tunnel is up must not take the tunnel's
    // routing away: the machine's traffic keeps going through the line, and the engine that came second
    // says why it will not route.
    void aSecondEngineLeavesTheRunningTunnelAlone() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
        const QString running = net_->clientNetworkState();

        const QDir folder = QFileInfo(net_->socketPath()).dir();
        const QString secondSocket = folder.filePath(QStringLiteral("second.sock"));
        std::unique_ptr<QProcess> second = net_->start(
            Ns::Client,
            {"sh", "-c", "exec \"$@\" 2>&1", "sh", E2eTopology::engineBinary(), "--socket", secondSocket,
             "--state-dir", folder.filePath(QStringLiteral("second-state")), "--lock-dir", net_->lockDir()});
        QByteArray secondOutput;
        QVERIFY2(test_process::waitForOutput(*second, secondOutput, "serving the channel on", 15000),
                 secondOutput.constData());
        EngineClient secondClient(secondSocket);
        const QString refusal = startTunnel(*net_, secondClient).toString();
        QVERIFY2(
            refusal.contains(
                QStringLiteral("another engine (process %1) routes this machine").arg(net_->enginePid())),
            qPrintable(refusal));
        QString output;
        QCOMPARE(net_->runEngineCleanup(&output), 3);

        QCOMPARE(stateDifference(running, net_->clientNetworkState()), QString());
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
        QCOMPARE(client.call(QStringLiteral("isRunning"),
                             {{QStringLiteral("name"), QStringLiteral("VelmoProxy Manager")}}),
                 QJsonValue(true));
        test_process::stopProcess(second);
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
    }

private:
    std::unique_ptr<E2eTopology> net_;
};

QTEST_GUILESS_MAIN(EngineE2eSharingTest)
#include "engine_e2e_sharing_test.moc"
