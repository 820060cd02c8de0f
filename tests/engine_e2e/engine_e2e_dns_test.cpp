#include "e2e_checks.h"
#include "e2e_topology.h"
#include "engine_sandbox.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// DNS stays the engine's whatever the Direct ranges say: the user's resolver (dnsmasq at 203.0.113.53)
// lies inside a Direct range, as the home router does with 192.168.0.0/16,Direct, and its queries still
// enter the adapter and are answered with fake addresses instead of leaving the machine directly. No
// question leaves from the machine's own address: what the engine does not answer itself goes through
// the line. And no local user can take name resolution from the others by asking for names in bulk.

using Ns = E2eTopology::Namespace;

namespace {

const QString clientAddress = QString::fromLatin1(E2eTopology::clientAddress);
const QString proxiedHost = QString::fromLatin1(E2eTopology::proxiedHost);
const QString resolverRange = QStringLiteral("203.0.113.0/24");
const QString lineAddress = QString::fromLatin1(E2eTopology::lineAddress);
const QString probe = QStringLiteral(VELMO_DNS_PROBE);
// The router's address on the client's link, where a home network's resolver would be.
const QString lanResolver = QStringLiteral("172.31.1.1");

Outcome ask(E2eTopology& net, const QString& server, const QString& type, const QString& name,
            const QString& transport) {
    return runIn(net, Ns::Client, {probe, QStringLiteral("ask"), server, type, name, transport});
}

// The command as the unprivileged user nobody, as any local user could run it.
QStringList unprivileged(const QStringList& command) {
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                       QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
           command;
}

int figure(const QString& output, const QString& name) {
    const QRegularExpressionMatch match = QRegularExpression(name + QStringLiteral("=(\\d+)")).match(output);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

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

    // Every type and transport, asked of the configured resolver and of one on the LAN (a second
    // dnsmasq on the router's address next to the client). A is the engine's own answer and leaves
    // nothing; the other types reach the configured resolver from the line's address, never from the
    // client's, and the LAN's resolver hears nothing at all.
    void noQuestionLeavesFromTheMachinesOwnAddress() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString lanLog = folder.filePath(QStringLiteral("lan-dnsmasq.log"));
        std::unique_ptr<QProcess> lanDns = net_->start(
            Ns::Wan, {QStringLiteral("dnsmasq"), QStringLiteral("--keep-in-foreground"),
                      QStringLiteral("--conf-file=/dev/null"), QStringLiteral("--log-queries"),
                      QStringLiteral("--log-facility=") + lanLog,
                      QStringLiteral("--pid-file=") + folder.filePath(QStringLiteral("lan-dnsmasq.pid")),
                      QStringLiteral("--user=root"), QStringLiteral("--listen-address=") + lanResolver,
                      QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"),
                      QStringLiteral("--no-hosts"), QStringLiteral("--txt-record=ready.lan.test,ready")});
        // Asked before the tunnel: it answers, and the probe can see a leak if there is one.
        QTRY_COMPARE_WITH_TIMEOUT(ask(*net_, lanResolver, QStringLiteral("TXT"),
                                      QStringLiteral("ready.lan.test"), QStringLiteral("udp"))
                                      .exitCode,
                                  0, 10000);
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));

        struct Case {
            const char* type;
            const char* transport;
            bool lan;
        };
        QList<Case> cases;
        for (const char* type : {"TXT", "MX", "PTR", "SRV", "A"})
            for (const char* transport : {"udp", "tcp"})
                for (const bool lan : {false, true})
                    cases.append({type, transport, lan});
        for (const Case& c : std::as_const(cases)) {
            const QString type = QString::fromLatin1(c.type);
            const QString name = QStringLiteral("%1-%2-%3.leak.test")
                                     .arg(type.toLower(), QString::fromLatin1(c.transport),
                                          c.lan ? QStringLiteral("lan") : QStringLiteral("configured"));
            const QString server = c.lan ? lanResolver : QString::fromLatin1(E2eTopology::dnsAddress);
            const Outcome asked = ask(*net_, server, type, name, QString::fromLatin1(c.transport));
            QVERIFY2(asked.exitCode == 0, qPrintable(name + QStringLiteral(": ") + asked.output));
            const QString dns = net_->dnsLog();
            QVERIFY2(!dns.contains(QStringLiteral("%1 from %2").arg(name, clientAddress)),
                     qPrintable(name + u'\n' + dns));
            if (type == QStringLiteral("A")) {
                QVERIFY2(isFakeAddress(asked.output.section(QStringLiteral("address="), 1).trimmed()),
                         qPrintable(name + QStringLiteral(": ") + asked.output));
                QVERIFY2(!dns.contains(name), qPrintable(name + u'\n' + dns));
            } else {
                QVERIFY2(dns.contains(QStringLiteral("query[%1] %2 from %3").arg(type, name, lineAddress)),
                         qPrintable(name + u'\n' + dns));
            }
            QFile lan(lanLog);
            QVERIFY(lan.open(QIODevice::ReadOnly));
            const QString lanText = QString::fromUtf8(lan.readAll());
            QVERIFY2(!lanText.contains(name), qPrintable(name + u'\n' + lanText));
        }
        lanDns->terminate();
        lanDns->waitForFinished(5000);
    }

    // 140,000 fresh names in about two seconds from an unprivileged user: the flood gets the rate
    // the pool allows one asker and no more, and a fresh name resolves right after it, for that user
    // and for root alike. The pool once handed the whole range to such a flood and answered SERVFAIL
    // to every new name for ten minutes.
    void aFloodOfNamesLeavesResolutionToOthers() {
        EngineClient client(net_->socketPath());
        QCOMPARE(startTunnel(*net_, client), QJsonValue(QStringLiteral("OK")));
        const Outcome flood =
            runIn(*net_, Ns::Client,
                  unprivileged({probe, QStringLiteral("flood"), QString::fromLatin1(E2eTopology::dnsAddress),
                                QStringLiteral("140000"), QStringLiteral("2")}),
                  120000);
        QVERIFY2(flood.exitCode == 0, qPrintable(flood.output));
        qInfo().noquote() << "flood:" << flood.output.trimmed();
        const int answered = figure(flood.output, QStringLiteral("noerror"));
        QVERIFY2(answered > 0, qPrintable(flood.output));
        // A burst of some thousands, then a few hundred a second: far from the pool's 131,070.
        QVERIFY2(answered < 20000, qPrintable(flood.output));
        QVERIFY2(figure(flood.output, QStringLiteral("servfail")) > 0, qPrintable(flood.output));

        const QString fresh = resolveInClient(*net_, QStringLiteral("fresh-after-flood.e2e.test"));
        QVERIFY2(isFakeAddress(fresh), qPrintable(fresh));
        const Outcome own =
            runIn(*net_, Ns::Client,
                  unprivileged({probe, QStringLiteral("ask"), QString::fromLatin1(E2eTopology::dnsAddress),
                                QStringLiteral("A"), QStringLiteral("flooders-next.e2e.test"),
                                QStringLiteral("udp")}));
        QVERIFY2(own.exitCode == 0 && own.output.contains(QStringLiteral("rcode=0")), qPrintable(own.output));
        QVERIFY(net_->engineRunning());
        // And the name still leads somewhere: the proxied host through the line.
        const Outcome fetched = curlFromClient(*net_, QStringLiteral("http://%1/ip").arg(proxiedHost));
        QCOMPARE(fetched.exitCode, 0);
        QCOMPARE(fetched.output, lineAddress);
    }

private:
    std::unique_ptr<E2eTopology> net_;
};

QTEST_GUILESS_MAIN(EngineE2eDnsTest)
#include "engine_e2e_dns_test.moc"
