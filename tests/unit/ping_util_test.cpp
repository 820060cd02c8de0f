#include "await_task.h"
#include "network_namespace.h"
#include "platform/linux/linux_icmp_echo.h"
#include "process_helpers.h"
#include "test_support.h"
#include "utils/commons.h"
#include "utils/ping_util.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// What the probe child printed.
struct ProbeRun {
    QList<std::optional<int>> results;
    QList<qint64> elapsedMs;
    int fdsAfterFirst = -1;
    int fdsAfterLast = -1;
    QString log; // the child's own log and errors, for failure messages

    std::optional<int> first() const { return results.value(0); }
};

// The echo responder waits this long before it answers, so a probe of it knows what to report.
constexpr int kResponderDelayMs = 150;
// Well below the 2000 ms limit: an outcome that came at once and not by the time-out.
constexpr qint64 kAtOnceMs = 1000;

const QString kOpenGroupRange = QStringLiteral("net.ipv4.ping_group_range=0 2147483647");
const QString kClosedGroupRange = QStringLiteral("net.ipv4.ping_group_range=1 0");

// Two network namespaces of this test joined by a veth link. The probe child runs in the first
// (10.200.0.1, datagram ICMP sockets allowed to every group); the second stands for the network beyond:
// 10.200.0.2 and 10.200.0.3 answer through the echo responder, 10.200.1.0/24 is unreachable (the
// router says so by ICMP), and 10.200.2.0/24 a black hole that never answers. 192.0.2.0/24 has no
// route at all. Nothing leaves the two namespaces, and both go when the network is destroyed.
class TestNetwork {
public:
    TestNetwork()
        : probeNamespace_(QStringLiteral("velmo-ping-%1").arg(::getpid())),
          routerNamespace_(probeNamespace_ + QStringLiteral("-r")) {}

    ~TestNetwork() {
        if (responder_.state() != QProcess::NotRunning) {
            responder_.kill();
            responder_.waitForFinished(5000);
        }
        // Deleting one namespace takes the veth link with it.
        for (const QString& name : created_)
            network_namespace::remove(name);
    }

    // Empty when the network is ready, else what is missing.
    QString setUp() {
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            return QStringLiteral("the ip command is not installed");
        // A run that crashed left its namespaces behind; their names carry its process id.
        network_namespace::removeAbandoned(QStringLiteral("velmo-ping-"));
        const QString& p = probeNamespace_;
        const QString& r = routerNamespace_;
        for (const QString& name : {p, r}) {
            if (QString problem = network_namespace::add(name); !problem.isEmpty())
                return problem;
            created_ << name;
        }
        const QList<QStringList> commands{
            {"-n", p, "link", "set", "lo", "up"},
            {"-n", r, "link", "set", "lo", "up"},
            {"-n", p, "link", "add", "p0", "type", "veth", "peer", "name", "r0", "netns", r},
            {"-n", p, "addr", "add", "10.200.0.1/24", "dev", "p0"},
            {"-n", p, "link", "set", "p0", "up"},
            {"-n", r, "addr", "add", "10.200.0.2/24", "dev", "r0"},
            {"-n", r, "addr", "add", "10.200.0.3/24", "dev", "r0"},
            {"-n", r, "link", "set", "r0", "up"},
            {"-n", p, "route", "add", "10.200.1.0/24", "via", "10.200.0.2"},
            {"-n", p, "route", "add", "10.200.2.0/24", "via", "10.200.0.2"},
            {"-n", r, "route", "add", "unreachable", "10.200.1.0/24"},
            {"-n", r, "route", "add", "blackhole", "10.200.2.0/24"},
            {"netns", "exec", p, "sysctl", "-q", "-w", kOpenGroupRange},
            {"netns", "exec", r, "sysctl", "-q", "-w", "net.ipv4.ip_forward=1", "net.ipv4.icmp_ratelimit=0",
             "net.ipv4.icmp_echo_ignore_all=1"},
        };
        for (const QStringList& command : commands)
            if (QString problem = ip(command); !problem.isEmpty())
                return problem;
        responder_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList responder = network_namespace::inNamespace(r, {QStringLiteral(PING_ECHO_RESPONDER),
                                                                         QString::number(kResponderDelayMs),
                                                                         "10.200.0.3", "10.200.0.9"});
        responder_.start(responder.first(), responder.mid(1));
        if (!responder_.waitForReadyRead(10000) || !responder_.readLine().startsWith("ready"))
            return QStringLiteral("the echo responder did not start");
        return {};
    }

    // Runs the probe child (see ping_probe_child.cpp for its arguments) in the probe namespace.
    ProbeRun probe(const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
        QProcess child;
        child.setProcessEnvironment(environment);
        const QStringList command = network_namespace::inNamespace(
            probeNamespace_, QStringList{QStringLiteral(PING_PROBE_CHILD)} + arguments);
        child.start(command.first(), command.mid(1));
        ProbeRun run;
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            run.log = QStringLiteral("the probe child did not end");
            return run;
        }
        run.log = QString::fromLocal8Bit(child.readAllStandardError());
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() != 2 && words.size() != 3)
                continue;
            if (words[0] == "fds") {
                run.fdsAfterFirst = words[1].toInt();
                run.fdsAfterLast = words[2].toInt();
            } else {
                run.results << (words[0] == "none" ? std::nullopt : std::optional<int>(words[0].toInt()));
                run.elapsedMs << words[1].toLongLong();
            }
        }
        return run;
    }

    QString setGroupRange(const QString& setting) {
        return ip({"netns", "exec", probeNamespace_, "sysctl", "-q", "-w", setting});
    }

private:
    // Empty when `ip arguments...` succeeded, else what it said.
    static QString ip(const QStringList& arguments) {
        QString output;
        if (test_process::runCommand(QStringList{QStringLiteral("ip")} + arguments, &output) == 0)
            return {};
        return QStringLiteral("ip %1: %2").arg(arguments.join(u' '), output.trimmed());
    }

    const QString probeNamespace_;
    const QString routerNamespace_;
    QStringList created_;
    QProcess responder_;
};

QString describe(const ProbeRun& run) {
    QStringList results;
    for (qsizetype i = 0; i < run.results.size(); ++i)
        results << QStringLiteral("%1 after %2 ms")
                       .arg(run.results[i] ? QString::number(*run.results[i]) : QStringLiteral("none"))
                       .arg(run.elapsedMs[i]);
    return QStringLiteral("results: [%1]; log:\n%2").arg(results.join(QStringLiteral(", ")), run.log);
}

} // namespace

class PingUtilTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestNetwork> network_;
    QString networkProblem_;
    LinuxIcmpEcho echo_;
    PingUtil ping_{echo_, nullptr};

private slots:
    void initTestCase() {
        if (::geteuid() != 0) {
            networkProblem_ = QStringLiteral("network namespaces need root");
            return;
        }
        network_ = std::make_unique<TestNetwork>();
        networkProblem_ = network_->setUp();
        if (!networkProblem_.isEmpty())
            network_.reset();
    }

    void cleanupTestCase() { network_.reset(); }

    void loopbackAnswersWithAtLeastOneMillisecond() {
        const std::optional<int> result = awaitTask(ping_.tcpPing(QStringLiteral("127.0.0.1")));
        QVERIFY(result.has_value());
        QVERIFY2(*result >= 1, qPrintable(QString::number(*result)));
    }

    void notAnIpv4AddressGivesNothingAtOnce_data() {
        QTest::addColumn<QString>("ip");
        QTest::newRow("empty") << QString();
        QTest::newRow("host name") << QStringLiteral("example");
        QTest::newRow("IPv6 loopback") << QStringLiteral("::1");
        QTest::newRow("three parts") << QStringLiteral("1.2.3");
        QTest::newRow("five parts") << QStringLiteral("127.0.0.1.1");
        QTest::newRow("part above 255") << QStringLiteral("127.0.0.256");
        QTest::newRow("leading zero, octal to some readers") << QStringLiteral("127.0.0.01");
        QTest::newRow("hexadecimal part") << QStringLiteral("0x7f.0.0.1");
        QTest::newRow("sign") << QStringLiteral("127.0.0.+1");
        QTest::newRow("surrounding space") << QStringLiteral(" 127.0.0.1");
        QTest::newRow("option for the ping command") << QStringLiteral("-c 5 127.0.0.1");
    }
    void notAnIpv4AddressGivesNothingAtOnce() {
        QFETCH(QString, ip);
        commons::CaptureLogOutput log;
        QElapsedTimer elapsed;
        elapsed.start();
        const std::optional<int> result = awaitTask(ping_.tcpPing(ip));
        QCOMPARE(result, std::nullopt);
        QVERIFY2(elapsed.elapsed() < kAtOnceMs, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(log.lines(),
                 QStringList{QStringLiteral("[DEBUG] Ping %1: no answer (not an IPv4 address)").arg(ip)});
    }

    // Each mechanism on its own: a loopback reply, and a reply the responder holds back, which shows
    // the time is measured (and in milliseconds) and that the echo left with time-to-live 255 (the
    // responder ignores any other). Twenty probes in one process leave no descriptor open.
    void everyMechanismMeasuresTheReply_data() {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("atLeast");
        QTest::addColumn<int>("below");
        for (const QString mechanism : {"datagram", "raw", "command"}) {
            QTest::addRow("%s, loopback", qPrintable(mechanism)) << mechanism << "127.0.0.1" << 1 << 100;
            QTest::addRow("%s, late reply", qPrintable(mechanism))
                << mechanism << "10.200.0.2" << kResponderDelayMs << kResponderDelayMs + 500;
        }
    }
    void everyMechanismMeasuresTheReply() {
        QFETCH(QString, mechanism);
        QFETCH(QString, address);
        QFETCH(int, atLeast);
        QFETCH(int, below);
        if (!network_)
            QSKIP(qPrintable(networkProblem_));
        const int probes = address == QLatin1String("127.0.0.1") ? 20 : 2;
        const ProbeRun run = network_->probe({mechanism, address, "2000", QString::number(probes)});
        QVERIFY2(run.results.size() == probes, qPrintable(describe(run)));
        for (const std::optional<int>& result : run.results)
            QVERIFY2(result && *result >= atLeast && *result < below, qPrintable(describe(run)));
        QVERIFY2(run.fdsAfterFirst > 0 && run.fdsAfterLast == run.fdsAfterFirst,
                 qPrintable(QStringLiteral("descriptors after the first probe %1, after the last %2")
                                .arg(run.fdsAfterFirst)
                                .arg(run.fdsAfterLast)));
    }

    // The responder's look-alikes come first: a reply from another address, replies with another
    // sequence number or identifier, an unreachable error about another sequence number. A socket
    // waits for its own reply. The ping command ends at the first reply whatever its source, and one
    // from another address is no answer from the address probed.
    void foreignLookalikesAreIgnored_data() {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<bool>("waitsForOwnReply");
        QTest::newRow("datagram socket") << QStringLiteral("datagram") << true;
        QTest::newRow("raw socket") << QStringLiteral("raw") << true;
        QTest::newRow("ping command") << QStringLiteral("command") << false;
    }
    void foreignLookalikesAreIgnored() {
        QFETCH(QString, mechanism);
        QFETCH(bool, waitsForOwnReply);
        if (!network_)
            QSKIP(qPrintable(networkProblem_));
        const ProbeRun run = network_->probe({mechanism, "10.200.0.3"});
        QVERIFY2(run.results.size() == 1, qPrintable(describe(run)));
        if (waitsForOwnReply)
            QVERIFY2(run.first() && *run.first() >= kResponderDelayMs &&
                         *run.first() < kResponderDelayMs + 500,
                     qPrintable(describe(run)));
        else
            QVERIFY2(!run.first() && run.elapsedMs[0] < kAtOnceMs, qPrintable(describe(run)));
    }

    void unreachableGivesNothingAtOnce_data() {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<QString>("address");
        for (const QString mechanism : {"datagram", "raw", "command"}) {
            QTest::addRow("%s, no route", qPrintable(mechanism)) << mechanism << "192.0.2.1";
            QTest::addRow("%s, router reports unreachable", qPrintable(mechanism))
                << mechanism << "10.200.1.5";
        }
    }
    void unreachableGivesNothingAtOnce() {
        QFETCH(QString, mechanism);
        QFETCH(QString, address);
        if (!network_)
            QSKIP(qPrintable(networkProblem_));
        const ProbeRun run = network_->probe({mechanism, address});
        QVERIFY2(run.results.size() == 1 && !run.first() && run.elapsedMs[0] < kAtOnceMs,
                 qPrintable(describe(run)));
    }

    // The time limit is the behaviour here, so this one case measures it.
    void silentAddressGivesNothingAfterTwoSeconds() {
        if (!network_)
            QSKIP(qPrintable(networkProblem_));
        const ProbeRun run = network_->probe({"tcpPing", "10.200.2.5"});
        QVERIFY2(run.results.size() == 1 && !run.first(), qPrintable(describe(run)));
        QVERIFY2(run.elapsedMs[0] >= 1900 && run.elapsedMs[0] < 3500, qPrintable(describe(run)));
    }

    void probeThatCannotStartGivesNothing_data() {
        QTest::addColumn<QString>("mechanism");
        QTest::addColumn<bool>("closeGroupRange");
        QTest::addColumn<bool>("hidePingCommand");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("way");
        QTest::newRow("datagram socket not allowed")
            << QStringLiteral("datagram") << true << false << false << QStringLiteral("the chosen socket");
        QTest::newRow("datagram socket not allowed, raw socket used instead")
            << QStringLiteral("any") << true << false << true << QStringLiteral("raw socket");
        QTest::newRow("no ping command")
            << QStringLiteral("command") << false << true << false << QStringLiteral("ping command");
    }
    void probeThatCannotStartGivesNothing() {
        QFETCH(QString, mechanism);
        QFETCH(bool, closeGroupRange);
        QFETCH(bool, hidePingCommand);
        QFETCH(bool, answers);
        QFETCH(QString, way);
        if (!network_)
            QSKIP(qPrintable(networkProblem_));
        if (closeGroupRange)
            QCOMPARE(network_->setGroupRange(kClosedGroupRange), QString());
        const auto reopen = qScopeGuard([&] {
            if (closeGroupRange)
                network_->setGroupRange(kOpenGroupRange);
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (hidePingCommand)
            environment.insert(QStringLiteral("PATH"), QStringLiteral("/nonexistent"));
        const ProbeRun run = network_->probe({mechanism, "127.0.0.1"}, environment);
        QVERIFY2(run.results.size() == 1 && run.first().has_value() == answers &&
                     run.elapsedMs[0] < kAtOnceMs,
                 qPrintable(describe(run)));
        QVERIFY2(run.log.contains(QStringLiteral("Ping 127.0.0.1 by %1: ").arg(way)),
                 qPrintable(describe(run)));
    }
};

VELMO_TEST_MAIN(PingUtilTest, QCoreApplication)

#include "ping_util_test.moc"
