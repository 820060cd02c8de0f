#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QtTest>

#include <memory>

// DNS stays the engine's whatever the Direct ranges say: the user's resolver (dnsmasq at 203.0.113.53)
// lies inside a Direct range, as the home router does with 192.168.0.0/16,Direct, and its queries still
// enter the adapter and are answered with fake addresses instead of leaving the machine directly.

using Ns = E2eTopology::Namespace;

namespace {

const QString clientAddress = QString::fromLatin1(E2eTopology::clientAddress);
const QString proxiedHost = QString::fromLatin1(E2eTopology::proxiedHost);
const QString resolverRange = QStringLiteral("203.0.113.0/24");

} // namespace

class EngineE2eDnsTest : public QObject {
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

    void aResolverInsideADirectRangeIsStillTheEngines() {
        QVERIFY(QString::fromLatin1(E2eTopology::dnsAddress).startsWith(QStringLiteral("203.0.113.")));
        EngineClient client(net_->socketPath());
        const QString config =
            net_->writeConfig(QString::fromLatin1(E2eTopology::linePassword), {resolverRange});
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}, 30000),
                 QJsonValue(QStringLiteral("OK")));

        const QString resolved = resolveInClient(*net_, proxiedHost);
        QVERIFY2(isFakeAddress(resolved), qPrintable(resolved));
        // The resolver never heard from the user's machine itself.
        const QString dns = net_->dnsLog();
        QVERIFY2(!dns.contains(QStringLiteral("%1 from %2").arg(proxiedHost, clientAddress)),
                 qPrintable(dns));

        // The rest of the range still goes around the line: the resolver's host answers HTTP directly.
        const Outcome fetched = curlFromClient(
            *net_, QStringLiteral("http://%1/ip").arg(QString::fromLatin1(E2eTopology::directRangeAddress)));
        QCOMPARE(fetched.exitCode, 0);
        QCOMPARE(fetched.output, clientAddress);
    }

private:
    std::unique_ptr<E2eTopology> net_;
};

QTEST_GUILESS_MAIN(EngineE2eDnsTest)
#include "engine_e2e_dns_test.moc"
