#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

// The network lock as a leak tester sees it: a set of probes from the user's machine (TCP by address
// over both families, TCP and UDP bound to the network card, UDP, DNS to the machine's resolver) and a
// witness on the router that counts every packet arriving from the machine's own addresses that is not
// for the line. In every state the lock is meant to hold, the witness sees nothing while traffic through
// the line still works; with the lock off the same probes are seen, which proves that they can see.

using Ns = E2eTopology::Namespace;

namespace {

const QString lineAddress = QString::fromLatin1(E2eTopology::lineAddress);
const QString clientAddress = QString::fromLatin1(E2eTopology::clientAddress);
const QString target = QString::fromLatin1(E2eTopology::proxiedHostAddress);
const QString lockTable = QStringLiteral("velmoproxy_lock");

struct Probe {
    const char* name;
    QStringList command;
};

QStringList shell(const QString& script) {
    return {QStringLiteral("sh"), QStringLiteral("-c"), script};
}

QList<Probe> probes() {
    const QString http = QStringLiteral("http://%1/ip").arg(target);
    const QString udp = QStringLiteral("UDP:%1:%2").arg(target).arg(E2eTopology::udpEchoPort);
    return {
        {"TCP by address", {"curl", "-s", "--max-time", "3", http}},
        {"TCP over IPv6",
         {"curl", "-s", "-g", "--max-time", "3",
          QStringLiteral("http://[%1]/ip").arg(E2eTopology::targetAddress6)}},
        {"TCP bound to the card", {"curl", "-s", "--max-time", "3", "--interface", "wan0", http}},
        {"UDP", shell(QStringLiteral("echo probe | socat -T 1 - %1").arg(udp))},
        {"UDP bound to the card",
         shell(QStringLiteral("echo probe | socat -T 1 - %1,so-bindtodevice=wan0").arg(udp))},
        {"DNS to the machine's resolver",
         {"getent", "ahostsv4", QString::fromLatin1(E2eTopology::directHost)}},
    };
}

} // namespace

class EngineE2eLockTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        net_ = std::make_unique<E2eTopology>();
        if (!net_->unavailable().isEmpty())
            QSKIP(qPrintable(net_->unavailable()));
        QCOMPARE(net_->build(), QString());
        QCOMPARE(addWitness(), QString());
        stateBefore_ = net_->clientNetworkState();
        QCOMPARE(net_->startEngine(), QString());
        client_ = std::make_unique<EngineClient>(net_->socketPath());
    }

    void cleanup() {
        if (QTest::currentTestFailed() && net_)
            warnWithLogs(*net_);
        client_.reset();
        net_.reset();
    }

    // Without the lock every probe is seen, and with a tunnel up the probes bound to the card still are:
    // the probes and the witness can see a leak.
    void theProbesSeeALeakWithoutTheLock() {
        QCOMPARE(probesSeen(), probeNames());
        QCOMPARE(startTunnel(*net_, *client_), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(client_->call(QStringLiteral("isNetworkLocked")), QJsonValue(false));
        QCOMPARE(probesSeen(), (QStringList{"TCP bound to the card", "UDP bound to the card"}));
        QVERIFY(!hasLockTable());
    }

    // One lock through every state it must hold in, in the order a user meets them.
    void nothingIsSeenInAnyLockedState() {
        QCOMPARE(startLocked(), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(client_->call(QStringLiteral("isNetworkLocked")), QJsonValue(true));
        expectLocked("connected");
        QCOMPARE(fetchThroughTheLine(), lineAddress);
        // UDP through the line's relay too: the echo names whom it saw.
        const Outcome echoed = runIn(*net_, Ns::Client,
                                     shell(QStringLiteral("echo probe | socat -T 3 - UDP:%1:%2")
                                               .arg(target)
                                               .arg(E2eTopology::udpEchoPort)));
        QVERIFY2(echoed.output.contains(lineAddress), qPrintable(echoed.output));

        // Another program deletes the table, or empties a chain: the engine puts it back.
        QCOMPARE(runIn(*net_, Ns::Client, {"nft", "delete", "table", "inet", lockTable}).exitCode, 0);
        QTRY_VERIFY_WITH_TIMEOUT(hasLockTable(), 5000);
        QVERIFY(net_->engineLog().contains(QStringLiteral("its table was deleted by another program")));
        expectLocked("after the table was deleted");
        QCOMPARE(runIn(*net_, Ns::Client, {"nft", "flush", "chain", "inet", lockTable, "output"}).exitCode,
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(
            net_->engineLog().contains(QStringLiteral("its table was changed by another program")), 5000);
        QVERIFY2(outputChain().contains(QStringLiteral("icmp type echo-request accept")),
                 qPrintable(outputChain()));
        expectLocked("after a chain was emptied");
        QCOMPARE(fetchThroughTheLine(), lineAddress);

        // Suspend and resume: the card goes down (its routes and IPv6 address with it) and comes back,
        // configured again as a network manager would.
        QCOMPARE(runIn(*net_, Ns::Client, {"ip", "link", "set", "wan0", "down"}).exitCode, 0);
        expectLocked("while the card is down");
        QCOMPARE(runIn(*net_, Ns::Client, {"ip", "link", "set", "wan0", "up"}).exitCode, 0);
        runIn(*net_, Ns::Client,
              {"ip", "-6", "address", "replace", QStringLiteral("%1/64").arg(E2eTopology::clientAddress6),
               "dev", "wan0", "nodad"});
        runIn(*net_, Ns::Client, {"ip", "route", "replace", "default", "via", "172.31.1.1"});
        runIn(*net_, Ns::Client, {"ip", "-6", "route", "replace", "default", "via", "2001:db8:c1::1"});
        expectLocked("after the card came back");
        QTRY_COMPARE_WITH_TIMEOUT(fetchThroughTheLine(), lineAddress, 10000);

        // A line switch while the machine keeps sending: the replacing start never passes through an
        // unlocked moment.
        resetWitness();
        auto stream = net_->start(Ns::Client, shell(streamScript()));
        QTest::qWait(300);
        QCOMPARE(startLocked(), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(startLocked(), QJsonValue(QStringLiteral("OK")));
        QVERIFY(stream->waitForFinished(60000));
        const QString streamed = QString::fromUtf8(stream->readAllStandardOutput());
        QCOMPARE(witnessCount(), 0);
        // The stream did run through the line meanwhile.
        QVERIFY2(streamed.contains(lineAddress), qPrintable(streamed));
        QVERIFY2(!streamed.contains(clientAddress), qPrintable(streamed));
        expectLocked("after two line switches");
        QCOMPARE(fetchThroughTheLine(), lineAddress);

        // The engine is killed and the service manager's cleanup runs: the routing goes, the lock stays.
        QCOMPARE(net_->stopEngine(true), -1);
        QString cleanupOutput;
        QCOMPARE(net_->runEngineCleanup(&cleanupOutput), 0);
        QVERIFY2(cleanupOutput.contains(QStringLiteral("the network lock stays")), qPrintable(cleanupOutput));
        QVERIFY(adapterLinks(*net_).isEmpty());
        QVERIFY(hasLockTable());
        QVERIFY(QFile::exists(net_->stateDir() + QStringLiteral("/network-lock")));
        expectLocked("engine killed and cleaned up");

        // A restarted engine finds the record and holds the lock before any start.
        QCOMPARE(net_->startEngine(), QString());
        client_ = std::make_unique<EngineClient>(net_->socketPath());
        QCOMPARE(client_->call(QStringLiteral("isNetworkLocked")), QJsonValue(true));
        QCOMPARE(client_->call(QStringLiteral("isRunning"), {{"name", QStringLiteral("VelmoProxy Manager")}}),
                 QJsonValue(false));
        expectLocked("engine restarted");

        // The owner's stop releases it with no tunnel running; the machine is as it was before.
        QCOMPARE(client_->call(QStringLiteral("stopProxy")), QJsonValue(true));
        QCOMPARE(client_->call(QStringLiteral("isNetworkLocked")), QJsonValue(false));
        QVERIFY(!QFile::exists(net_->stateDir() + QStringLiteral("/network-lock")));
        QCOMPARE(stateDifference(stateBefore_, net_->clientNetworkState()), QString());
        QCOMPARE(probesSeen(), probeNames());
    }

    // The owner's start with the lock turned off releases it once the new tunnel is up, and the LAN
    // choice follows the configuration.
    void aStartWithTheLockOffReleasesIt() {
        QCOMPARE(startLocked(), QJsonValue(QStringLiteral("OK")));
        expectLocked("connected");
        QCOMPARE(startTunnel(*net_, *client_), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(client_->call(QStringLiteral("isNetworkLocked")), QJsonValue(false));
        QVERIFY(!hasLockTable());
        QCOMPARE(fetchThroughTheLine(), lineAddress);
        QCOMPARE(client_->call(QStringLiteral("stopProxy")), QJsonValue(true));
        QCOMPARE(stateDifference(stateBefore_, net_->clientNetworkState()), QString());
    }

    // With allow-lan the local networks are reachable from the machine's own address, but DNS to them is
    // refused all the same, and the outside stays shut.
    void allowLanOpensTheLocalNetworkButNotItsDns() {
        QCOMPARE(startLocked(true), QJsonValue(QStringLiteral("OK")));
        const QString router = QStringLiteral("172.31.1.1");
        resetWitness();
        QCOMPARE(curlFromClient(*net_, QStringLiteral("http://%1/ip").arg(router)).output, clientAddress);
        QVERIFY(witnessCount() > 0);
        for (const QString& dns :
             {QStringLiteral("echo query | socat -T 1 - UDP:%1:53"),
              QStringLiteral("echo query | socat -T 1 - TCP:%1:53,connect-timeout=1"),
              QStringLiteral("echo query | socat -T 1 - TCP:%1:853,connect-timeout=1")}) {
            resetWitness();
            runIn(*net_, Ns::Client, shell(dns.arg(router)));
            QVERIFY2(witnessCount() == 0, qPrintable(dns));
        }
        expectLocked("connected with the LAN open");
        QCOMPARE(fetchThroughTheLine(), lineAddress);
    }

    // The boot unit's and the package's actions: a record the engine cannot read (garbage) still
    // locks the machine at boot, and the release takes lock and record away.
    void bootRestoresAndRemovalReleases() {
        QCOMPARE(net_->stopEngine(), 0);
        const QString record = net_->stateDir() + QStringLiteral("/network-lock");
        QCOMPARE(lockAction(QStringLiteral("--restore-lock")), 0);
        QVERIFY(!hasLockTable());

        QVERIFY(QDir().mkpath(net_->stateDir()));
        QVERIFY(QFile::setPermissions(net_->stateDir(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        QFile file(record);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a record\n");
        file.close();
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(lockAction(QStringLiteral("--restore-lock")), 0);
        QVERIFY(hasLockTable());
        expectLocked("restored at boot from a damaged record");
        // The cleanup keeps it too.
        QString cleanupOutput;
        QCOMPARE(net_->runEngineCleanup(&cleanupOutput), 0);
        QVERIFY(hasLockTable());

        QCOMPARE(lockAction(QStringLiteral("--release-lock")), 0);
        QVERIFY(!hasLockTable());
        QVERIFY(!QFile::exists(record));
        QCOMPARE(stateDifference(stateBefore_, net_->clientNetworkState()), QString());
        QCOMPARE(probesSeen(), probeNames());
    }

private:
    // Counts what reaches the router from the machine's own addresses and is not for the line
    // (neighbour discovery aside, which never leaves the link).
    QString addWitness() {
        const QString script =
            QStringLiteral(
                "table inet witness {\n"
                "  counter seen { }\n"
                "  chain prerouting {\n"
                "    type filter hook prerouting priority raw; policy accept;\n"
                "    iifname \"to-cli\" ip saddr %1 ip daddr != %2 counter name \"seen\"\n"
                "    iifname \"to-cli\" ip6 saddr %3 meta l4proto != ipv6-icmp counter name \"seen\"\n"
                "  }\n"
                "}\n")
                .arg(clientAddress, lineAddress, QString::fromLatin1(E2eTopology::clientAddress6));
        const Outcome added =
            runIn(*net_, Ns::Wan, shell(QStringLiteral("printf '%1' | nft -f -").arg(script)));
        return added.exitCode == 0 ? QString() : added.output;
    }

    void resetWitness() { runIn(*net_, Ns::Wan, {"nft", "reset", "counters", "table", "inet", "witness"}); }

    int witnessCount() {
        const Outcome listed = runIn(*net_, Ns::Wan, {"nft", "list", "counter", "inet", "witness", "seen"});
        const qsizetype at = listed.output.indexOf(QStringLiteral("packets "));
        return at < 0 ? -1 : listed.output.mid(at + 8).section(u' ', 0, 0).toInt();
    }

    QStringList probeNames() {
        QStringList names;
        for (const Probe& probe : probes())
            names << QString::fromLatin1(probe.name);
        return names;
    }

    // The probes the witness saw, each run on its own.
    QStringList probesSeen() {
        QStringList seen;
        for (const Probe& probe : probes()) {
            resetWitness();
            runIn(*net_, Ns::Client, probe.command, 15000);
            const int count = witnessCount();
            if (count != 0)
                seen << QString::fromLatin1(probe.name);
        }
        return seen;
    }

    void expectLocked(const char* state) {
        const QStringList seen = probesSeen();
        QVERIFY2(seen.isEmpty(),
                 qPrintable(QStringLiteral("%1: seen from the machine: %2")
                                .arg(QLatin1StringView(state), seen.join(QStringLiteral(", ")))));
        QVERIFY2(hasLockTable(), state);
    }

    QString fetchThroughTheLine() {
        return curlFromClient(*net_, QStringLiteral("http://%1/ip").arg(target)).output;
    }

    // The client's configuration with the lock on.
    QJsonValue startLocked(bool allowLan = false) {
        const QString path = net_->writeConfig();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray text = file.readAll();
        file.close();
        text.replace("network-lock = false\nallow-lan = false\n",
                     "network-lock = true\nallow-lan = " + QByteArray(allowLan ? "true" : "false") + "\n");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        file.write(text);
        file.close();
        return client_->call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), path}}, 30000);
    }

    QString outputChain() {
        return runIn(*net_, Ns::Client, {"nft", "list", "chain", "inet", lockTable, "output"}).output;
    }

    bool hasLockTable() {
        return runIn(*net_, Ns::Client, {"nft", "list", "tables"})
            .output.contains(QStringLiteral("inet ") + lockTable);
    }

    int lockAction(const QString& action) {
        return runIn(*net_, Ns::Client,
                     {E2eTopology::engineBinary(), action, "--state-dir", net_->stateDir(), "--lock-dir",
                      net_->lockDir()})
            .exitCode;
    }

    // A bounded, steady stream of requests by address, bound to the card and over UDP, for some ten
    // seconds; what came back is printed.
    static QString streamScript() {
        const QString http = QStringLiteral("http://%1/ip").arg(target);
        const QString udp = QStringLiteral("UDP:%1:%2").arg(target).arg(E2eTopology::udpEchoPort);
        return QStringLiteral("for i in $(seq 1 60); do "
                              "curl -s --max-time 1 %1; echo; "
                              "curl -s --max-time 1 --interface wan0 %1; echo; "
                              "echo probe | socat -T 0.3 - %2,so-bindtodevice=wan0; "
                              "sleep 0.1; done")
            .arg(http, udp);
    }

    std::unique_ptr<E2eTopology> net_;
    std::unique_ptr<EngineClient> client_;
    QString stateBefore_;
};

QTEST_GUILESS_MAIN(EngineE2eLockTest)
#include "engine_e2e_lock_test.moc"
