#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QDir>
#include <QtTest>

#include <memory>

// Faults around a running tunnel, end to end: the line dying under a transfer, a burst of short
// connections, the client going away. The engine must survive each and keep carrying traffic.

using Ns = E2eTopology::Namespace;

namespace {

const QString lineAddress = QString::fromLatin1(E2eTopology::lineAddress);
const QString proxiedHost = QString::fromLatin1(E2eTopology::proxiedHost);
const QString proxiedUrl = QStringLiteral("http://%1/ip").arg(proxiedHost);
const QString tunName = QStringLiteral("VelmoProxy Manager");

int openDescriptors(qint64 pid) {
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid))
                   .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                   .size());
}

} // namespace

class EngineE2eFaultsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        net_ = std::make_unique<E2eTopology>();
        if (!net_->unavailable().isEmpty())
            QSKIP(qPrintable(net_->unavailable()));
        QCOMPARE(net_->build(), QString());
        QCOMPARE(net_->startEngine(), QString());
    }

    void cleanup() {
        if (QTest::currentTestFailed() && net_)
            warnWithLogs(*net_);
        net_.reset();
    }

    // The line's server dies during a download: the application sees the end of its connection instead of
    // a stall, and once the server is back the next connection goes through the same tunnel.
    void lineDroppingMidTransferEndsTheTransfer() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        std::unique_ptr<QProcess> download = net_->start(
            Ns::Client, {"curl", "-sS", "--noproxy", "*", "--limit-rate", "20M", "-o", "/dev/null",
                         QStringLiteral("http://%1/bytes/1000000000").arg(proxiedHost)});
        QTest::qWait(1500);
        QCOMPARE(download->state(), QProcess::Running);
        QVERIFY(net_->httpLog().contains(QStringLiteral("GET /bytes/1000000000 from %1").arg(lineAddress)));

        // What the line sent before it died is still delivered (socket buffers along the path hold some
        // megabytes, a second's worth at this rate); then the application sees the end.
        net_->killLine();
        QVERIFY2(download->waitForFinished(15000), "the download still hangs after the line died");
        QVERIFY(download->exitCode() != 0);

        QVERIFY(net_->engineRunning());
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(true));
        QCOMPARE(net_->startLine(), QString());
        const Outcome next = curlFromClient(*net_, proxiedUrl);
        QCOMPARE(next.output, lineAddress);
    }

    // Two thousand connections one after another through the line: every one answered, and the engine
    // holds no more descriptors afterwards than before the burst.
    void thousandsOfShortConnections() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
        const qint64 pid = net_->enginePid();
        const int descriptorsBefore = openDescriptors(pid);

        // By address: every connection still crosses the adapter, the NAT and a SOCKS5 login to the
        // line; by name, dante 1.4 would resolve each one itself and stalls after a few hundred lookups
        // in a row, with or without the engine in the path.
        const Outcome burst = runIn(
            *net_, Ns::Client,
            {net_->targetsTool(), "connect-many", E2eTopology::proxiedHostAddress, "80", "2000"}, 240000);
        QVERIFY2(burst.output.startsWith(QStringLiteral("ok=2000 failed=0")), qPrintable(burst.output));

        QVERIFY(net_->engineRunning());
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);
        QTRY_VERIFY2_WITH_TIMEOUT(openDescriptors(pid) <= descriptorsBefore + 4,
                                  qPrintable(QStringLiteral("%1 descriptors open, %2 before the burst")
                                                 .arg(openDescriptors(pid))
                                                 .arg(descriptorsBefore)),
                                  15000);
    }

    // The client process goes away (its channel connection closes) while connected: the tunnel keeps
    // running, as the client expects when it comes back and resumes the connection.
    void theTunnelOutlivesTheClient() {
        {
            EngineClient client(net_->socketPath());
            QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        }
        QTest::qWait(1000);
        QVERIFY(net_->engineRunning());
        QVERIFY(!adapterLinks(*net_).isEmpty());
        QCOMPARE(curlFromClient(*net_, proxiedUrl).output, lineAddress);

        EngineClient returning(net_->socketPath());
        QCOMPARE(returning.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(true));
        QCOMPARE(returning.call(QStringLiteral("stopProxy")), QJsonValue(true));
        QCOMPARE(adapterLinks(*net_), QString());
    }

private:
    std::unique_ptr<E2eTopology> net_;
};

QTEST_GUILESS_MAIN(EngineE2eFaultsTest)
#include "engine_e2e_faults_test.moc"
