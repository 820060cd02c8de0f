#include "client_config_text.h"
#include "engine_sandbox.h"
#include "foreign_call.h"
#include "network_namespace.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The engine routes the machine of a namespace the test creates into its adapter: a veth link "wan"
// with a default route stands for the machine's network, with rp_filter=1. What the routing must do is
// read back with ip and nft, and after every kind of end the namespace must be as it was before.

namespace {

const QString interfaceName = QStringLiteral("velmo-velmoprox");
const QString lineUser = QStringLiteral("velmoline");
const QString linePassword = QStringLiteral("line secret");
const QString markText = QStringLiteral("0x564d");
constexpr int firstPriority = 22000;
constexpr int lastPriority = 22009;
const QString table = QStringLiteral("22093");

QString configText() {
    ClientConfig c;
    c.username = lineUser;
    c.password = linePassword;
    c.directRanges = {QStringLiteral("203.0.113.9/24"), QStringLiteral("2001:db8::/32")};
    return clientConfigText(c);
}

} // namespace

class EngineRoutingTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        sandbox_ = std::make_unique<EngineSandbox>();
        if (!sandbox_->unavailable().isEmpty())
            QSKIP(qPrintable(sandbox_->unavailable()));
        if (!QFileInfo::exists(QStringLiteral("/usr/sbin/nft")) &&
            !QFileInfo::exists(QStringLiteral("/sbin/nft")))
            QSKIP("the nft command (nftables) is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("sysctl")).isEmpty())
            QSKIP("the sysctl command (procps) is not installed");
        // Stable addresses on the links: no duplicate-address detection changing them mid-snapshot.
        inside({"sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
        inside({"sysctl", "-qw", "net.ipv4.conf.all.rp_filter=1"});
        inside({"sysctl", "-qw", "net.ipv4.conf.default.rp_filter=1"});
        inside({"ip", "link", "add", "wan", "type", "veth", "peer", "name", "wan-peer"});
        inside({"ip", "link", "set", "wan", "up"});
        inside({"ip", "link", "set", "wan-peer", "up"});
        inside({"ip", "address", "add", "192.0.2.1/24", "dev", "wan"});
        inside({"ip", "route", "add", "default", "via", "192.0.2.254", "dev", "wan"});
        inside({"ip", "-6", "address", "add", "3fff:0:0:1::1/64", "dev", "wan"});
        inside({"ip", "-6", "route", "add", "default", "via", "3fff:0:0:1::fe", "dev", "wan"});
        QCOMPARE(readInside({"sysctl", "-n", "net.ipv4.conf.wan.rp_filter"}).trimmed(), QStringLiteral("1"));
        const QString line = sandbox_->startLine(lineUser, linePassword);
        if (line.contains(QStringLiteral("not installed")))
            QSKIP(qPrintable(line));
        QCOMPARE(line, QString());
        stateDir_ = sandbox_->filePath(QStringLiteral("state"));
        config_ = sandbox_->writeFile(QStringLiteral("config.conf"), configText());
    }

    void cleanup() {
        if (QTest::currentTestFailed() && sandbox_)
            qWarning().noquote() << "engine output:\n" << sandbox_->engineLog();
        sandbox_.reset();
    }

    void startRoutesTheMachineIntoTheAdapter() {
        startEngine();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));

        const QStringList rules4 = rulesInRange(QStringLiteral("-4"));
        QCOMPARE(rules4, (QStringList{
                             QStringLiteral("22000 fwmark=0x564d table=main"),
                             QStringLiteral("22001 dport=53 table=22093"),
                             QStringLiteral("22002 to=127.0.0.1/32 table=main"),
                             QStringLiteral("22002 to=203.0.113.0/24 table=main"),
                             QStringLiteral("22003 not dport=53 suppress_prefixlen=0 table=main"),
                             QStringLiteral("22004 table=22093"),
                         }));
        QCOMPARE(rulesInRange(QStringLiteral("-6")),
                 (QStringList{
                     QStringLiteral("22000 fwmark=0x564d table=main"),
                     QStringLiteral("22001 dport=53 table=22093"),
                     QStringLiteral("22002 to=2001:db8::/32 table=main"),
                     QStringLiteral("22003 not dport=53 suppress_prefixlen=0 table=main"),
                     QStringLiteral("22004 table=22093"),
                 }));
        for (const QString& family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
            const QJsonArray routes = json({"ip", "-j", family, "route", "show", "table", table}).array();
            QCOMPARE(routes.size(), 1);
            QCOMPARE(routes[0].toObject().value("dst").toString(), QStringLiteral("default"));
            QCOMPARE(routes[0].toObject().value("dev").toString(), interfaceName);
        }
        QVERIFY(hasNftTable());
        const QString ruleset = readInside({"nft", "list", "table", "inet", "velmoproxy"});
        QVERIFY2(ruleset.contains(QStringLiteral("meta mark 0x0000564d ct mark set meta mark")),
                 qPrintable(ruleset));
        QVERIFY2(ruleset.contains(QStringLiteral("ct mark 0x0000564d meta mark set ct mark")),
                 qPrintable(ruleset));
        QCOMPARE(readInside({"sysctl", "-n", "net.ipv4.conf.all.src_valid_mark"}).trimmed(),
                 QStringLiteral("1"));
        QVERIFY(readInside({"ip", "-6", "address", "show", "dev", interfaceName})
                    .contains(QStringLiteral("inet6 fd56:4d00:7e57::1/64")));

        // The record for the cleanup after a crash: only root may read it.
        QCOMPARE(modeOf(stateDir_), 0700);
        const QStringList files = QDir(stateDir_).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(modeOf(QDir(stateDir_).filePath(files[0])), 0600);
    }

    // Where the kernel sends traffic while the tunnel runs.
    void routeDecisions_data() {
        QTest::addColumn<QStringList>("query");
        QTest::addColumn<QString>("device"); // empty: refused by the reverse-path filter

        const QStringList get4 = {"ip", "-4", "route", "get"};
        QTest::newRow("the internet enters the adapter")
            << get4 + QStringList{"198.51.100.7"} << interfaceName;
        QTest::newRow("the engine's marked sockets go around it")
            << get4 + QStringList{"198.51.100.7", "mark", markText} << "wan";
        QTest::newRow("a Direct range goes around it") << get4 + QStringList{"203.0.113.77"} << "wan";
        QTest::newRow("the local network stays direct") << get4 + QStringList{"192.0.2.77"} << "wan";
        QTest::newRow("DNS to a local resolver enters the adapter")
            << get4 + QStringList{"192.0.2.53", "ipproto", "udp", "dport", "53"} << interfaceName;
        QTest::newRow("DNS over UDP to a resolver inside a Direct range enters the adapter")
            << get4 + QStringList{"203.0.113.53", "ipproto", "udp", "dport", "53"} << interfaceName;
        QTest::newRow("DNS over TCP to a resolver inside a Direct range enters the adapter")
            << get4 + QStringList{"203.0.113.53", "ipproto", "tcp", "dport", "53"} << interfaceName;
        QTest::newRow("other traffic to that resolver goes around it")
            << get4 + QStringList{"203.0.113.53", "ipproto", "tcp", "dport", "443"} << "wan";
        QTest::newRow("IPv6 enters the adapter")
            << QStringList{"ip", "-6", "route", "get", "2001:4860::8888"} << interfaceName;
        QTest::newRow("a Direct IPv6 range goes around it")
            << QStringList{"ip", "-6", "route", "get", "2001:db8::1"} << "wan";
        QTest::newRow("marked IPv6 goes around it")
            << QStringList{"ip", "-6", "route", "get", "2001:4860::8888", "mark", markText} << "wan";
        // rp_filter=1 on wan: a reply from the internet to a marked socket passes only with its mark.
        QTest::newRow("a reply to a marked socket passes the reverse-path check")
            << get4 + QStringList{"192.0.2.1", "from", "198.51.100.7", "iif", "wan", "mark", markText}
            << "lo";
        QTest::newRow("an unmarked reply from the internet does not")
            << get4 + QStringList{"192.0.2.1", "from", "198.51.100.7", "iif", "wan"} << QString();
    }

    void routeDecisions() {
        QFETCH(QStringList, query);
        QFETCH(QString, device);
        startEngine();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        QString output;
        const int code = sandbox_->runInside(query, &output);
        if (device.isEmpty()) {
            QVERIFY2(code != 0, qPrintable(output));
        } else {
            QCOMPARE(code, 0);
            QVERIFY2(output.contains(QStringLiteral(" dev %1 ").arg(device)), qPrintable(output));
        }
    }

    // However the engine ends, the namespace's routing is as it was before the start.
    void everyEndRestoresTheRouting_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("stopProxy") << "stopProxy";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGKILL, then --cleanup") << "SIGKILL";
    }

    void everyEndRestoresTheRouting() {
        QFETCH(QString, end);
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        QVERIFY(snapshot() != before);

        if (end == u"stopProxy") {
            QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        } else if (end == u"SIGTERM") {
            QCOMPARE(sandbox_->stopEngine(), 0);
        } else {
            sandbox_->stopEngine(true);
            // The adapter died with the engine; the rules, the nft table and the sysctl did not.
            QVERIFY(!sandbox_->hasInterface(interfaceName));
            QCOMPARE(rulesInRange(QStringLiteral("-4")).size(), 6);
            QVERIFY(hasNftTable());
            QString output;
            QCOMPARE(
                sandbox_->runInside(
                    {QStringLiteral(VELMO_ENGINE_BINARY), "--cleanup", "--state-dir", stateDir_}, &output),
                0);
            QVERIFY2(output.contains(QStringLiteral("removed")), qPrintable(output));
        }
        QCOMPARE(snapshot(), before);
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files), QStringList());
    }

    // A crashed run's leftovers are gone before the next tunnel's routing goes in: when the engine starts
    // again, and when a tunnel starts over leftovers that appeared meanwhile.
    void aStartAfterACrashRemovesTheLeftovers() {
        startEngine();
        const QString before = snapshot();
        {
            EngineClient client(sandbox_->socketPath());
            QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        }
        sandbox_->stopEngine(true);
        QVERIFY(snapshot() != before);

        startEngine();
        QCOMPARE(snapshot(), before);

        // Left by some earlier run: a rule in the engine's range, a route in its table, its nft table.
        inside({"ip", "-4", "rule", "add", "priority", "22007", "lookup", table});
        inside({"ip", "-4", "route", "add", "198.51.100.0/24", "dev", "wan", "table", table});
        inside({"nft", "add", "table", "inet", "velmoproxy"});
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(rulesInRange(QStringLiteral("-4")).size(), 6);
        QVERIFY(!rulesInRange(QStringLiteral("-4")).join(u'\n').contains(QStringLiteral("22007")));
        QCOMPARE(json({"ip", "-j", "-4", "route", "show", "table", table}).array().size(), 1);

        QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        // src_valid_mark is back at 0: the old value survived the crash in the record.
        QCOMPARE(snapshot(), before);
    }

    // A start that replaces the running tunnel routes the machine into the new adapter before the old
    // one's routing goes, so at no moment does the kernel send the machine's traffic around both; and
    // after the switch every end still leaves the routing as it was, src_valid_mark included.
    void aReplacingStartNeverLetsTrafficOut_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("stopProxy") << "stopProxy";
        QTest::newRow("SIGKILL, then --cleanup") << "SIGKILL";
    }

    void aReplacingStartNeverLetsTrafficOut() {
        QFETCH(QString, end);
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));

        // Asks the kernel, over and over while the tunnel is replaced, where the internet goes.
        const QString stopFile = sandbox_->filePath(QStringLiteral("stop-watching"));
        QProcess watcher;
        watcher.setProcessChannelMode(QProcess::MergedChannels);
        watcher.start(
            QStringLiteral("ip"),
            {"netns", "exec", sandbox_->namespaceName(), "sh", "-c",
             QStringLiteral("while [ ! -e '%1' ]; do ip -4 -o route get 198.51.100.7; done").arg(stopFile)});
        QVERIFY(watcher.waitForStarted());
        QVERIFY(QTest::qWaitFor([&] { return watcher.bytesAvailable() > 0; }, 5000));
        for (int replacement = 0; replacement < 3; ++replacement)
            QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        sandbox_->writeFile(QStringLiteral("stop-watching"), QString());
        QVERIFY(watcher.waitForFinished(10000));
        const QStringList answers = QString::fromUtf8(watcher.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(answers.size() > 1);
        for (const QString& answer : answers)
            QVERIFY2(answer.contains(QStringLiteral(" dev velmo-")), qPrintable(answer));

        // Three replacements later the tunnel holds the second slot, alone.
        QCOMPARE(rulesInRange(QStringLiteral("-4")).size(), 6);
        QVERIFY(rulesInRange(QStringLiteral("-4")).constFirst().startsWith(QStringLiteral("22005 ")));
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files).size(), 1);
        QCOMPARE(readInside({"sysctl", "-n", "net.ipv4.conf.all.src_valid_mark"}).trimmed(),
                 QStringLiteral("1"));
        QCOMPARE(client.call(QStringLiteral("isRunning"),
                             {{QStringLiteral("name"), QStringLiteral("VelmoProxy Manager")}}),
                 QJsonValue(true));

        if (end == u"stopProxy") {
            QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        } else {
            sandbox_->stopEngine(true);
            QString output;
            QCOMPARE(
                sandbox_->runInside(
                    {QStringLiteral(VELMO_ENGINE_BINARY), "--cleanup", "--state-dir", stateDir_}, &output),
                0);
        }
        QCOMPARE(snapshot(), before);
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files), QStringList());
    }

    // The cleanup runs as root from a file: entries that would remove or change anything but the engine's
    // own rules, tables and sysctls are ignored.
    void aForgedStateFileChangesNothingElse() {
        inside({"ip", "-4", "rule", "add", "priority", "100", "lookup", "main"});
        inside({"ip", "-4", "route", "add", "198.51.100.0/24", "via", "192.0.2.254", "table", "100"});
        const QString before = snapshot();
        const QString netns = readInside({"stat", "-L", "-c", "%i", "/proc/self/ns/net"}).trimmed();
        QVERIFY(!netns.isEmpty());
        const QJsonArray forged = {
            QJsonObject{{"program", "ip"}, {"arguments", QJsonArray{"-4", "rule", "del", "priority", "100"}}},
            QJsonObject{{"program", "ip"},
                        {"arguments", QJsonArray{"-4", "route", "del", "198.51.100.0/24", "table", "100"}}},
            QJsonObject{{"program", "ip"}, {"arguments", QJsonArray{"-4", "link", "del", "wan"}}},
            QJsonObject{{"program", "nft"}, {"arguments", QJsonArray{"flush", "ruleset"}}},
            QJsonObject{{"sysctl", "/proc/sys/net/ipv4/conf/all/rp_filter"}, {"old", "0"}},
            QJsonObject{{"sysctl", "/proc/sys/net/ipv4/conf/all/src_valid_mark"}, {"old", "1; reboot"}},
            // Keys the engine writes, once more: ip would act on the last of each.
            QJsonObject{
                {"program", "ip"},
                {"arguments", QJsonArray{"-4", "rule", "del", "priority", "22001", "priority", "100"}}},
            QJsonObject{{"program", "ip"},
                        {"arguments", QJsonArray{"-4", "route", "del", "198.51.100.0/24", "table", "22093",
                                                 "table", "100"}}},
        };
        QVERIFY(QDir().mkpath(stateDir_));
        QFile::setPermissions(stateDir_,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(QDir(stateDir_).filePath(QStringLiteral("routing-netns-%1.json").arg(netns)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"undo", forged}}).toJson());
        file.close();

        QString output;
        QCOMPARE(sandbox_->runInside(
                     {QStringLiteral(VELMO_ENGINE_BINARY), "--cleanup", "--state-dir", stateDir_}, &output),
                 1);
        QVERIFY2(output.contains(QStringLiteral("holds entries the engine does not make")),
                 qPrintable(output));
        QCOMPARE(snapshot(), before);
        QVERIFY(!file.exists());
    }

    void aRangeCollisionIsRefused_data() {
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("answer");
        QTest::newRow("an address of a local network")
            << QStringList{"ip", "address", "add", "10.0.0.9/24", "dev", "wan"}
            << "The adapter's network 10.0.0.0/30 overlaps the local network 10.0.0.0/24 (address 10.0.0.9 "
               "on wan); the tunnel needs an address range that this computer does not use yet";
        QTest::newRow("a route to a wider network")
            << QStringList{"ip", "route", "add", "10.0.0.0/16", "via", "192.0.2.254"}
            << "The adapter's network 10.0.0.0/30 overlaps the local network 10.0.0.0/16 (a route on wan); "
               "the tunnel needs an address range that this computer does not use yet";
        QTest::newRow("a route to one host inside it")
            << QStringList{"ip", "route", "add", "10.0.0.2", "via", "192.0.2.254"}
            << "The adapter's network 10.0.0.0/30 overlaps the local network 10.0.0.2/32 (a route on wan); "
               "the tunnel needs an address range that this computer does not use yet";
    }

    void aRangeCollisionIsRefused() {
        QFETCH(QStringList, setup);
        QFETCH(QString, answer);
        inside(setup);
        // A neighbouring network is no collision.
        inside({"ip", "route", "add", "10.0.0.4/30", "via", "192.0.2.254"});
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(answer));
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QCOMPARE(snapshot(), before);
    }

    // Under a service manager the engine serves the socket it is passed, and the peer check still decides
    // who is served even when the socket's mode lets everyone connect.
    void aSocketActivatedEngineServesThePassedSocket_data() {
        QTest::addColumn<QStringList>("caller");
        QTest::addColumn<int>("outcome"); // as ForeignCall::exitCode: 0 served, 3 closed without an answer
        QTest::newRow("a member of the allowed group")
            << QStringList{"--reuid=65534", "--regid=65534", "--groups=4242"} << 0;
        QTest::newRow("someone outside the group")
            << QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} << 3;
    }

    void aSocketActivatedEngineServesThePassedSocket() {
        QFETCH(QStringList, caller);
        QFETCH(int, outcome);
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        QCOMPARE(sandbox_->startEngine({"--allow-gid", "4242", "--state-dir", stateDir_},
                                       {QStringLiteral(VELMO_ENGINE_SOCKET_ACTIVATOR), sandbox_->socketPath(),
                                        QStringLiteral("0666")}),
                 QString());
        QVERIFY2(sandbox_->engineLog().contains(QStringLiteral("(passed by the service manager)")),
                 qPrintable(sandbox_->engineLog()));
        const ForeignCall call =
            callAs(caller, sandbox_->socketPath(), QStringLiteral("{\"id\":1,\"method\":\"loadLibrary\"}"));
        QCOMPARE(call.exitCode, outcome);
        if (outcome == 0)
            QCOMPARE(call.reply, QStringLiteral("{\"id\":1,\"result\":true}"));
        else
            QVERIFY(QTest::qWaitFor(
                [&] {
                    return sandbox_->engineLog().contains(
                        QStringLiteral("refused a connection from uid 65534"));
                },
                5000));
    }

private:
    static int modeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    void startEngine() {
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--state-dir"), stateDir_}), QString());
    }

    QJsonValue start(EngineClient& client) {
        return client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config_}});
    }

    void inside(const QStringList& command) {
        QString output;
        const int code = sandbox_->runInside(command, &output);
        QVERIFY2(code == 0, qPrintable(command.join(u' ') + QStringLiteral(": ") + output));
    }

    QString readInside(const QStringList& command) {
        QString output;
        sandbox_->runInside(command, &output);
        return output;
    }

    QJsonDocument json(const QStringList& command) {
        return QJsonDocument::fromJson(readInside(command).toUtf8());
    }

    // The engine's rules of one family, one line each: priority and selectors.
    QStringList rulesInRange(const QString& family) {
        QStringList lines;
        for (const QJsonValue& value : json({"ip", "-j", family, "rule", "show"}).array()) {
            const QJsonObject rule = value.toObject();
            const int priority = rule.value("priority").toInt();
            if (priority < firstPriority || priority > lastPriority)
                continue;
            QStringList parts = {QString::number(priority)};
            if (rule.contains("not"))
                parts << QStringLiteral("not");
            if (rule.contains("fwmark"))
                parts << QStringLiteral("fwmark=") + rule.value("fwmark").toString();
            if (rule.contains("dst"))
                parts << QStringLiteral("to=%1/%2")
                             .arg(rule.value("dst").toString())
                             .arg(rule.value("dstlen").toInt(family == u"-4" ? 32 : 128));
            if (rule.contains("dport"))
                parts << QStringLiteral("dport=%1").arg(rule.value("dport").toInt());
            if (rule.contains("suppress_prefixlen"))
                parts
                    << QStringLiteral("suppress_prefixlen=%1").arg(rule.value("suppress_prefixlen").toInt());
            parts << QStringLiteral("table=") + rule.value("table").toVariant().toString();
            lines << parts.join(u' ');
        }
        return lines;
    }

    bool hasNftTable() {
        return readInside({"nft", "list", "tables"}).contains(QStringLiteral("table inet velmoproxy"));
    }

    // Everything of the namespace the engine may change.
    QString snapshot() {
        return network_namespace::networkState(sandbox_->namespaceName(), {"net.ipv4.conf.all.src_valid_mark",
                                                                           "net.ipv4.conf.all.rp_filter",
                                                                           "net.ipv4.conf.wan.rp_filter"});
    }

    std::unique_ptr<EngineSandbox> sandbox_;
    QString stateDir_;
    QString config_;
};

QTEST_GUILESS_MAIN(EngineRoutingTest)
#include "engine_routing_test.moc"
