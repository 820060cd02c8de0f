#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QtTest>

#include <memory>

// The whole machine through the engine: a user's namespace whose traffic enters the adapter, the line
// as a real SOCKS5 server in another namespace, the targets behind a router, reverse-path filtering
// strict. What each check asserts is what an application of that machine, or the far end, sees.

using Ns = E2eTopology::Namespace;

namespace {

const QString lineAddress = QString::fromLatin1(E2eTopology::lineAddress);
const QString clientAddress = QString::fromLatin1(E2eTopology::clientAddress);
const QString proxiedHost = QString::fromLatin1(E2eTopology::proxiedHost);
const QString tunName = QStringLiteral("VelmoProxy Manager");

QString url(const QString& host, const QString& path = QStringLiteral("/ip")) {
    return QStringLiteral("http://%1%2").arg(host, path);
}

} // namespace

class EngineE2eTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        net_ = std::make_unique<E2eTopology>();
        if (!net_->unavailable().isEmpty())
            QSKIP(qPrintable(net_->unavailable()));
        QCOMPARE(net_->build(), QString());
        stateBefore_ = net_->clientNetworkState();
        QCOMPARE(net_->startEngine(), QString());
    }

    void cleanup() {
        if (QTest::currentTestFailed() && net_)
            warnWithLogs(*net_);
        net_.reset();
    }

    // The name is answered with a fake address by the engine, resolved again at the line's side, and
    // the target sees the line.
    void proxiedNameGoesThroughTheLine() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));

        const QString resolved = resolveInClient(*net_, proxiedHost);
        QVERIFY2(isFakeAddress(resolved), qPrintable(resolved));
        const Outcome fetched = curlFromClient(*net_, url(proxiedHost));
        QCOMPARE(fetched.output, lineAddress);
        QCOMPARE(fetched.exitCode, 0);

        const QString dns = net_->dnsLog();
        QVERIFY2(dns.contains(QStringLiteral("query[A] %1 from %2").arg(proxiedHost, lineAddress)),
                 qPrintable(dns));
        QVERIFY2(!dns.contains(QStringLiteral("%1 from %2").arg(proxiedHost, clientAddress)),
                 qPrintable(dns));
        // Dante names the address it resolved the name to.
        QTRY_VERIFY2_WITH_TIMEOUT(
            net_->lineLog().contains(QStringLiteral("-> %1.").arg(lineAddress)) &&
                net_->lineLog().contains(QStringLiteral(" %1.80").arg(E2eTopology::proxiedHostAddress)),
            qPrintable(net_->lineLog()), 5000);

        // Strict reverse-path filtering stayed on: the checks above ran under it.
        Outcome filter =
            runIn(*net_, Ns::Client,
                  {"sysctl", "-n", "net.ipv4.conf.all.rp_filter", "net.ipv4.conf.wan0.rp_filter"});
        QCOMPARE(filter.output, QStringLiteral("1\n1\n"));
    }

    // An address literal goes through the line too, named by its address.
    void proxiedAddressGoesThroughTheLine() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        const Outcome fetched =
            curlFromClient(*net_, url(QString::fromLatin1(E2eTopology::proxiedHostAddress)));
        QCOMPARE(fetched.output, lineAddress);
        QCOMPARE(fetched.exitCode, 0);
    }

    void directHostGoesAroundTheLine_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("targetAddress");
        QTest::newRow("by domain keyword") << QString::fromLatin1(E2eTopology::directHost)
                                           << QString::fromLatin1(E2eTopology::directHostAddress);
        QTest::newRow("by IP range") << QString::fromLatin1(E2eTopology::directRangeAddress)
                                     << QString::fromLatin1(E2eTopology::directRangeAddress);
    }

    void directHostGoesAroundTheLine() {
        QFETCH(QString, host);
        QFETCH(QString, targetAddress);
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        const QString lineBefore = net_->lineLog();

        const Outcome fetched = curlFromClient(*net_, url(host));
        QCOMPARE(fetched.output, clientAddress);
        QCOMPARE(fetched.exitCode, 0);

        // The line would log the connection by the address it reached.
        QTest::qWait(500);
        const QString lineAfter = net_->lineLog().mid(lineBefore.size());
        QVERIFY2(!lineAfter.contains(targetAddress + QLatin1Char('.')), qPrintable(lineAfter));
        if (host == QLatin1StringView(E2eTopology::directHost)) {
            // The engine looked the name up itself, through the configured resolver, from the machine.
            const QString dns = net_->dnsLog();
            QVERIFY2(dns.contains(QStringLiteral("query[A] %1 from %2").arg(host, clientAddress)),
                     qPrintable(dns));
            QVERIFY2(!dns.contains(QStringLiteral("%1 from %2").arg(host, lineAddress)), qPrintable(dns));
        }
    }

    // The echo names whom it saw; socat's connected socket takes the reply only from the address it
    // sent to, so the reply's source must be what the application used.
    void udpEchoComesBackThroughTheLine_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("by name") << proxiedHost;
        QTest::newRow("by address") << QString::fromLatin1(E2eTopology::proxiedHostAddress);
    }

    void udpEchoComesBackThroughTheLine() {
        QFETCH(QString, host);
        const auto echo = [this](const QString& to) {
            return runIn(*net_, Ns::Client,
                         {"sh", "-c", "printf ping | socat -T 3 -t 3 - \"UDP4:$1:$2\"", "sh", to,
                          QString::number(E2eTopology::udpEchoPort)})
                .output;
        };
        QCOMPARE(echo(QString::fromLatin1(E2eTopology::proxiedHostAddress)),
                 QStringLiteral("ping from %1").arg(clientAddress));

        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(echo(host), QStringLiteral("ping from %1").arg(lineAddress));
    }

    // What the user sees: the start is refused with the reason, soon, and the machine keeps working.
    void wrongPasswordFailsFast() {
        EngineClient client(net_->socketPath());
        QElapsedTimer timer;
        timer.start();
        const QJsonValue answer = startTunnel(*net_, client, QStringLiteral("not the password"));
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(answer, QJsonValue(QStringLiteral("SOCKS5 authentication failed")));
        QVERIFY2(elapsed < 5000, qPrintable(QString::number(elapsed)));
        QCOMPARE(adapterLinks(*net_), QString());
        const QString difference = stateDifference(stateBefore_, net_->clientNetworkState());
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(curlFromClient(*net_, url(QString::fromLatin1(E2eTopology::directHostAddress))).output,
                 clientAddress);
    }

    // IPv6 that worked before must neither leak around the tunnel nor hang while it is up.
    void ipv6FailsFastWithoutLeaking() {
        const QString target = QStringLiteral("[%1]").arg(E2eTopology::targetAddress6);
        const QString clientAddress6 = QString::fromLatin1(E2eTopology::clientAddress6);
        QCOMPARE(curlFromClient(*net_, url(target), {"-6"}).output, clientAddress6);

        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        const int servedBefore = net_->httpLog().count(clientAddress6);
        const Outcome refused = curlFromClient(*net_, url(target), {"-6", "--connect-timeout", "5"});
        QCOMPARE(refused.exitCode, 7); // could not connect
        QVERIFY2(refused.elapsedMs < 1000, qPrintable(QString::number(refused.elapsedMs)));
        QCOMPARE(net_->httpLog().count(clientAddress6), servedBefore);
    }

    // However the engine ends, cli is left as it was before the tunnel, and traffic goes out directly.
    // A killed engine leaves rules that fall through while the adapter is gone, so the machine is
    // connected again even before the cleanup runs.
    void endingTheEngineRestoresTheMachine_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("stopProxy") << "stopProxy";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGKILL then cleanup") << "SIGKILL";
    }

    void endingTheEngineRestoresTheMachine() {
        QFETCH(QString, how);
        const QString directUrl = url(QString::fromLatin1(E2eTopology::directHostAddress));
        {
            EngineClient client(net_->socketPath());
            QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
            QCOMPARE(curlFromClient(*net_, url(proxiedHost)).output, lineAddress);
            QVERIFY(!stateDifference(stateBefore_, net_->clientNetworkState()).isEmpty());
            if (how == QLatin1StringView("stopProxy"))
                QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        }
        if (how == QLatin1StringView("SIGTERM")) {
            QCOMPARE(net_->stopEngine(), 0);
        } else if (how == QLatin1StringView("SIGKILL")) {
            net_->stopEngine(true);
            QVERIFY(!net_->engineRunning());
            QTRY_COMPARE_WITH_TIMEOUT(adapterLinks(*net_), QString(), 5000);
            QCOMPARE(curlFromClient(*net_, directUrl).output, clientAddress);
            QString output;
            const int cleaned = net_->runEngineCleanup(&output);
            QVERIFY2(cleaned == 0, qPrintable(output));
        }
        const QString difference = stateDifference(stateBefore_, net_->clientNetworkState());
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QCOMPARE(curlFromClient(*net_, directUrl).output, clientAddress);
        QCOMPARE(resolveInClient(*net_, proxiedHost), QString::fromLatin1(E2eTopology::proxiedHostAddress));
    }

private:
    std::unique_ptr<E2eTopology> net_;
    QString stateBefore_;
};

QTEST_GUILESS_MAIN(EngineE2eTest)
#include "engine_e2e_test.moc"
