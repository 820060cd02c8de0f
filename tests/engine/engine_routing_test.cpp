/*
 * Drives a separately running engine process over its socket and checks what its tunnel does to
 * the kernel's routing inside a throwaway network namespace. Before each test init() builds the
 * sandbox, the "wan" link and the config; the test then starts the engine, asks it for a tunnel
 * through EngineClient and reads the outcome with ip, nft and sysctl. Most checks rest on
 * snapshot(): one text of the namespace's state taken before the tunnel and compared after its
 * end. The crash and failure tests also read the record files in the state folder, and replace ip
 * and nft with scripts that fail on demand.
 */
#include "client_config_text.h"
#include "engine_sandbox.h"
#include "foreign_call.h"
#include "network_namespace.h"
#include "process_helpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <sys/stat.h>

// The engine routes the machine of a namespace the test creates into its adapter: a veth link "wan"
// with a default route stands for the machine's network, with rp_filter=1. What the routing must do is
// read back with ip and nft, and after every kind of end the namespace must be as it was before.

namespace {

// The adapter name that the first tunnel of an engine gets. The replacement test compares only the
// prefix "velmo-", because the adapter there changes while it watches.
const QString interfaceName = QStringLiteral("velmo-velmoprox");
const QString lineUser = QStringLiteral("velmoline");
const QString linePassword = QStringLiteral("line secret");
// The mark as ip prints and accepts it. nft prints the same number padded to eight digits,
// 0x0000564d, so the ruleset checks spell it out separately.
const QString markText = QStringLiteral("0x564d");
// The ten priorities hold two slots of five: 22000-22004 for one tunnel and 22005-22009 for the
// one that replaces it. rulesInRange() ignores every rule outside them.
constexpr int firstPriority = 22000;
constexpr int lastPriority = 22009;
// The routing table of the first slot; the second slot's is 22094. It is kept as text because it
// goes straight into ip command lines.
const QString table = QStringLiteral("22093");

QString configText() {
    ClientConfig c;
    c.username = lineUser;
    c.password = linePassword;
    c.directRanges = {QStringLiteral("203.0.113.9/24"), QStringLiteral("2001:db8::/32")};
    return clientConfigText(c);
}

} // namespace

// QtTest calls the private slots in the order of their declaration, with init() and cleanup()
// around every data row, so no row sees the namespace of another. A slot whose name ends in _data
// only fills the rows for the test of the same name.
class EngineRoutingTest : public QObject {
    Q_OBJECT

private slots:
    // The order matters: the sysctl defaults come before the link, the link before its addresses,
    // and the addresses before the routes whose gateways they make reachable. A machine that lacks
    // a needed tool skips the test instead of failing it.
    void init() {
        sandbox_ = std::make_unique<EngineSandbox>();
        if (!sandbox_->unavailable().isEmpty())
            QSKIP(qPrintable(sandbox_->unavailable()));
        // Looks at the two folders directly, because an ordinary user's PATH often leaves out the
        // sbin folders.
        if (!QFileInfo::exists(QStringLiteral("/usr/sbin/nft")) &&
            !QFileInfo::exists(QStringLiteral("/sbin/nft")))
            QSKIP("the nft command (nftables) is not installed");
        if (QStandardPaths::findExecutable(QStringLiteral("sysctl")).isEmpty())
            QSKIP("the sysctl command (procps) is not installed");
        // Stable addresses on the links: no duplicate-address detection changing them mid-snapshot.
        inside({"sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0"});
        // The kernel applies the larger of the "all" value and the interface's own value, so this
        // alone already makes the reverse-path check strict on wan.
        inside({"sysctl", "-qw", "net.ipv4.conf.all.rp_filter=1"});
        // A new interface copies the "default" values when it is created, so this has to come
        // before the link is added. The comparison after the routes confirms that wan took the 1.
        inside({"sysctl", "-qw", "net.ipv4.conf.default.rp_filter=1"});
        inside({"ip", "link", "add", "wan", "type", "veth", "peer", "name", "wan-peer"});
        inside({"ip", "link", "set", "wan", "up"});
        // A veth end has carrier only while its peer is up too; with the peer down the routes over
        // wan would count as link-down.
        inside({"ip", "link", "set", "wan-peer", "up"});
        inside({"ip", "address", "add", "192.0.2.1/24", "dev", "wan"});
        inside({"ip", "route", "add", "default", "via", "192.0.2.254", "dev", "wan"});
        // This network lies outside the Direct range 2001:db8::/32, so the IPv6 rows test the
        // Direct rule and not the link's own connected route.
        inside({"ip", "-6", "address", "add", "3fff:0:0:1::1/64", "dev", "wan"});
        inside({"ip", "-6", "route", "add", "default", "via", "3fff:0:0:1::fe", "dev", "wan"});
        QCOMPARE(readInside({"sysctl", "-n", "net.ipv4.conf.wan.rp_filter"}).trimmed(), QStringLiteral("1"));
        // An empty answer means the line is up. A text that says something is not installed skips
        // the test, and any other text fails it in the comparison below.
        const QString line = sandbox_->startLine(lineUser, linePassword);
        if (line.contains(QStringLiteral("not installed")))
            QSKIP(qPrintable(line));
        QCOMPARE(line, QString());
        stateDir_ = sandbox_->filePath(QStringLiteral("state"));
        config_ = sandbox_->writeFile(QStringLiteral("config.conf"), configText());
    }

    // The log has to be read before the reset, which destroys the sandbox that provides it. The
    // null check covers an init() that ended before there was a sandbox.
    void cleanup() {
        if (QTest::currentTestFailed() && sandbox_)
            qWarning().noquote() << "engine output:\n" << sandbox_->engineLog();
        sandbox_.reset();
    }

    // Compares the complete rule lists, so a surplus rule fails as surely as an absent one, and
    // then the rest of what a tunnel sets up: table, nft, sysctl, address and record.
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
            // The size is compared first because a failed comparison leaves the test, so the index
            // below never reaches into an empty array.
            QCOMPARE(routes.size(), 1);
            QCOMPARE(routes[0].toObject().value("dst").toString(), QStringLiteral("default"));
            QCOMPARE(routes[0].toObject().value("dev").toString(), interfaceName);
        }
        QVERIFY(hasNftTable());
        const QString ruleset = readInside({"nft", "list", "table", "inet", "velmoproxy"});
        // The first statement stores the mark of an outgoing packet on its connection, and the
        // second puts it back on the packets of that connection, so replies carry the mark when
        // they are routed.
        QVERIFY2(ruleset.contains(QStringLiteral("meta mark 0x0000564d ct mark set meta mark")),
                 qPrintable(ruleset));
        QVERIFY2(ruleset.contains(QStringLiteral("ct mark 0x0000564d meta mark set ct mark")),
                 qPrintable(ruleset));
        // With this sysctl at 1 the reverse-path check takes the packet's mark into account. At 0
        // it would look up the sender of a marked reply without the mark, find the adapter instead
        // of wan and drop the packet.
        QCOMPARE(readInside({"sysctl", "-n", "net.ipv4.conf.all.src_valid_mark"}).trimmed(),
                 QStringLiteral("1"));
        QVERIFY(readInside({"ip", "-6", "address", "show", "dev", interfaceName})
                    .contains(QStringLiteral("inet6 fd56:4d00:7e57::1/64")));

        // The record for the cleanup after a crash: only root may read it.
        QCOMPARE(modeOf(stateDir_), 0700);
        // One running tunnel keeps exactly one record. If the folder could not be read the list
        // would be empty and the size check would stop the test before files[0].
        const QStringList files = QDir(stateDir_).entryList(QDir::Files);
        QCOMPARE(files.size(), 1);
        QCOMPARE(modeOf(QDir(stateDir_).filePath(files[0])), 0600);
    }

    // Where the kernel sends traffic while the tunnel runs.
    void routeDecisions_data() {
        QTest::addColumn<QStringList>("query");
        QTest::addColumn<QString>("device"); // empty: refused by the reverse-path filter

        // Each query is a complete command line for ip, which answers with the kernel's own
        // decision, so no packet has to be sent.
        const QStringList get4 = {"ip", "-4", "route", "get"};
        QTest::newRow("the internet enters the adapter")
            << get4 + QStringList{"198.51.100.7"} << interfaceName;
        QTest::newRow("the engine's marked sockets go around it")
            << get4 + QStringList{"198.51.100.7", "mark", markText} << "wan";
        QTest::newRow("a Direct range goes around it") << get4 + QStringList{"203.0.113.77"} << "wan";
        QTest::newRow("the local network stays direct") << get4 + QStringList{"192.0.2.77"} << "wan";
        // The same local network as in the row before, but port 53 matches the rule at 22001
        // before 22003 is reached.
        QTest::newRow("DNS to a local resolver enters the adapter")
            << get4 + QStringList{"192.0.2.53", "ipproto", "udp", "dport", "53"} << interfaceName;
        QTest::newRow("DNS over UDP to a resolver inside a Direct range enters the adapter")
            << get4 + QStringList{"203.0.113.53", "ipproto", "udp", "dport", "53"} << interfaceName;
        QTest::newRow("DNS over TCP to a resolver inside a Direct range enters the adapter")
            << get4 + QStringList{"203.0.113.53", "ipproto", "tcp", "dport", "53"} << interfaceName;
        // Port 443 passes by the rule at 22001, so the same address reaches the Direct rule at
        // 22002. Together with the two rows before, this shows that only the port makes the
        // difference.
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

    // Each row has its own namespace, engine and tunnel, so the query is the only thing that
    // differs between rows.
    void routeDecisions() {
        QFETCH(QStringList, query);
        QFETCH(QString, device);
        startEngine();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        QString output;
        const int code = sandbox_->runInside(query, &output);
        // A refused route makes ip end with a non-zero status; its wording is not compared.
        if (device.isEmpty()) {
            QVERIFY2(code != 0, qPrintable(output));
        } else {
            QCOMPARE(code, 0);
            // The spaces on both sides make the device match as a whole word, so "wan" is not
            // found in a longer name such as "wan-peer".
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

    // The reference is taken with the engine running but without a tunnel, so the comparison at
    // the end covers exactly what startProxy changed.
    void everyEndRestoresTheRouting() {
        QFETCH(QString, end);
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        // Guards the final comparison: if the snapshot did not see the tunnel at all, it would be
        // equal afterwards without proving anything.
        QVERIFY(snapshot() != before);

        if (end == u"stopProxy") {
            QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        } else if (end == u"SIGTERM") {
            // The exit status 0 is part of the check: after a teardown that could not finish, the
            // engine ends with 1.
            QCOMPARE(sandbox_->stopEngine(), 0);
        } else {
            sandbox_->stopEngine(true);
            // The adapter died with the engine; the rules, the nft table and the sysctl did not.
            QVERIFY(!sandbox_->hasInterface(interfaceName));
            QCOMPARE(rulesInRange(QStringLiteral("-4")).size(), 6);
            QVERIFY(hasNftTable());
            QString output;
            // The cleanup is a separate process that knows the dead engine only through the state
            // folder and the namespace, so it must be given the same folder.
            QCOMPARE(runCleanup(&output), 0);
            QVERIFY2(output.contains(QStringLiteral("removed")), qPrintable(output));
        }
        QCOMPARE(snapshot(), before);
        // A record that outlived its routing would have a later cleanup undo things that are no
        // longer there, so the folder has to be empty too.
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files), QStringList());
    }

    // A crashed run's leftovers are gone before the next tunnel's routing goes in: when the engine starts
    // again, and when a tunnel starts over leftovers that appeared meanwhile.
    void aStartAfterACrashRemovesTheLeftovers() {
        // Checks two moments separately: first that starting the engine cleans up before any
        // tunnel is asked for, then that startProxy does so for leftovers the running engine has
        // not seen yet.
        startEngine();
        const QString before = snapshot();
        {
            // The block ends the client's life before its engine is killed; the second engine gets
            // a client of its own.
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

    // The watcher runs as a process of its own, so it keeps asking while this thread waits for
    // each startProxy to answer.
    void aReplacingStartNeverLetsTrafficOut() {
        QFETCH(QString, end);
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));

        // Asks the kernel, over and over while the tunnel is replaced, where the internet goes.
        const QString stopFile = sandbox_->filePath(QStringLiteral("stop-watching"));
        // The merged channels put error messages of ip among the answers, so a moment without any
        // route fails the check below as well. The loop needs no signal to end: it stops once the
        // stop file exists.
        QProcess watcher;
        watcher.setProcessChannelMode(QProcess::MergedChannels);
        watcher.start(
            QStringLiteral("ip"),
            {"netns", "exec", sandbox_->namespaceName(), "sh", "-c",
             QStringLiteral("while [ ! -e '%1' ]; do ip -4 -o route get 198.51.100.7; done").arg(stopFile)});
        QVERIFY(watcher.waitForStarted());
        // Waits for a first answer, so the watching is known to be under way before the first
        // replacement begins.
        QVERIFY(QTest::qWaitFor([&] { return watcher.bytesAvailable() > 0; }, 5000));
        // The slots alternate, so starting from 22000 the three replacements go to 22005, 22000
        // and 22005. The odd number leaves the tunnel in the second slot, which the checks below
        // expect.
        for (int replacement = 0; replacement < 3; ++replacement)
            QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        // Empty content is enough because the loop tests only that the file exists.
        sandbox_->writeFile(QStringLiteral("stop-watching"), QString());
        QVERIFY(watcher.waitForFinished(10000));
        // The option -o makes ip print each answer on one line, so splitting at line breaks gives
        // one entry for each lookup.
        const QStringList answers = QString::fromUtf8(watcher.readAll()).split(u'\n', Qt::SkipEmptyParts);
        QVERIFY(answers.size() > 1);
        for (const QString& answer : answers)
            QVERIFY2(answer.contains(QStringLiteral(" dev velmo-")), qPrintable(answer));

        // Three replacements later the tunnel holds the second slot, alone.
        QCOMPARE(rulesInRange(QStringLiteral("-4")).size(), 6);
        // The kernel lists rules by ascending priority. A first one at 22005 shows that nothing of
        // 22000-22004 is left, and the count of six that the second slot is complete.
        QVERIFY(rulesInRange(QStringLiteral("-4")).constFirst().startsWith(QStringLiteral("22005 ")));
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files).size(), 1);
        // Removing the old tunnel's routing must not put the sysctl back while the new tunnel
        // needs it. The snapshot at the end then shows that the value from before the first start
        // was handed on through all replacements.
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
            QCOMPARE(runCleanup(&output), 0);
        }
        QCOMPARE(snapshot(), before);
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files), QStringList());
    }

    // The cleanup runs as root from a file: entries that would remove or change anything but the engine's
    // own rules, tables and sysctls are ignored.
    void aForgedStateFileChangesNothingElse() {
        // This rule and the route below are what the forged entries aim at. They are added before
        // the snapshot, so losing either would show in the comparison at the end.
        inside({"ip", "-4", "rule", "add", "priority", "100", "lookup", "main"});
        inside({"ip", "-4", "route", "add", "198.51.100.0/24", "via", "192.0.2.254", "table", "100"});
        const QString before = snapshot();
        // The inode number of the namespace is part of the record's file name; under another name
        // the cleanup would not take the file for this namespace's record.
        const QString netns = readInside({"stat", "-L", "-c", "%i", "/proc/self/ns/net"}).trimmed();
        QVERIFY(!netns.isEmpty());
        // The entries go from plainly foreign to nearly right: another rule, route, link or
        // ruleset, a sysctl that is not the engine's, and the right sysctl with a value that is no
        // number. In the last two a check that stopped at the first key would see 22001 or 22093,
        // while ip would act on 100.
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
        // No engine has run in this test, so the folder and the record are made by hand, with the
        // mode 0700 that the engine gives its own folder.
        QVERIFY(QDir().mkpath(stateDir_));
        QFile::setPermissions(stateDir_,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile file(QDir(stateDir_).filePath(QStringLiteral("routing-netns-%1.json").arg(netns)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The same shape that recordedCommands() reads: an object whose "undo" array holds the
        // steps to take back.
        file.write(QJsonDocument(QJsonObject{{"undo", forged}}).toJson());
        file.close();

        QString output;
        // The status 1 and the message report the ignored entries, yet the record itself is
        // removed, so the next cleanup does not meet it again.
        QCOMPARE(runCleanup(&output), 1);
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
        // The opposite case to the row before: here the route is the narrower one and lies inside
        // the adapter's network, so overlap has to be found in both directions.
        QTest::newRow("a route to one host inside it")
            << QStringList{"ip", "route", "add", "10.0.0.2", "via", "192.0.2.254"}
            << "The adapter's network 10.0.0.0/30 overlaps the local network 10.0.0.2/32 (a route on wan); "
               "the tunnel needs an address range that this computer does not use yet";
    }

    // The colliding address or route is in place before the engine starts and is part of the
    // reference snapshot, so the last comparison shows that a refused start changed nothing.
    void aRangeCollisionIsRefused() {
        QFETCH(QStringList, setup);
        QFETCH(QString, answer);
        inside(setup);
        // A neighbouring network is no collision.
        inside({"ip", "route", "add", "10.0.0.4/30", "via", "192.0.2.254"});
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        // The refusal comes back as the plain result string in the place of "OK", and the whole
        // text is compared, including the masked network and the device.
        QCOMPARE(start(client), QJsonValue(answer));
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QCOMPARE(snapshot(), before);
    }

    // Under a service manager the engine serves the socket it is passed, and the peer check still decides
    // who is served even when the socket's mode lets everyone connect.
    void aSocketActivatedEngineServesThePassedSocket_data() {
        QTest::addColumn<QStringList>("caller");
        QTest::addColumn<int>("outcome"); // as ForeignCall::exitCode: 0 served, 3 closed without an answer
        // Both rows use the same user and primary group, and neither is 4242. Only the
        // supplementary group separates them, so the peer check has to look at supplementary
        // groups too.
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
        // The activator is the wrapper around the engine: it gets the socket path and the mode.
        // Since 0666 lets everyone connect, a caller who gets no answer was turned away by the
        // engine and not by the file system.
        QCOMPARE(sandbox_->startEngine({"--allow-gid", "4242", "--state-dir", stateDir_},
                                       {QStringLiteral(VELMO_ENGINE_SOCKET_ACTIVATOR), sandbox_->socketPath(),
                                        QStringLiteral("0666")}),
                 QString());
        // Proves that the engine took over the passed socket; had it opened one of its own, the
        // calls below could succeed all the same.
        QVERIFY2(sandbox_->engineLog().contains(QStringLiteral("(passed by the service manager)")),
                 qPrintable(sandbox_->engineLog()));
        const ForeignCall call =
            callAs(caller, sandbox_->socketPath(), QStringLiteral("{\"id\":1,\"method\":\"loadLibrary\"}"));
        QCOMPARE(call.exitCode, outcome);
        // The refused caller sees only a closed connection, so the reason is looked for in the
        // engine's log, which may arrive a little later and is therefore waited for.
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

    // A teardown step that fails is no success: the answer (or the exit status) says so, the record
    // keeps exactly what is still in place, and the next cleanup takes it out once it can: the next
    // start of the same engine, or the cleanup after it ended.
    void aFailedTeardownIsReportedAndRetried_data() {
        QTest::addColumn<QString>("fault"); // what the commands that fail contain
        QTest::addColumn<QString>("end");
        // A fault is a piece of the command line. "rule del" hits every rule deletion of both
        // families and leaves routes and nft alone; "delete table" hits only the nft command.
        QTest::newRow("rules that will not go, on stopProxy") << "rule del"
                                                              << "stopProxy";
        QTest::newRow("the nft table that will not go, on stopProxy") << "delete table"
                                                                      << "stopProxy";
        QTest::newRow("rules that will not go, on SIGTERM") << "rule del"
                                                            << "SIGTERM";
        QTest::newRow("the nft table that will not go, on SIGTERM") << "delete table"
                                                                    << "SIGTERM";
    }

    // The wrapper is in place from the engine's start, but no fault is set until the tunnel is up,
    // so the setup runs normally and only the teardown fails.
    void aFailedTeardownIsReportedAndRetried() {
        QFETCH(QString, fault);
        QFETCH(QString, end);
        const QStringList faulty = faultyPrograms();
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--state-dir"), stateDir_}, faulty), QString());
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));

        setFaults({fault});
        if (end == u"stopProxy") {
            // A complete stop answers true, an incomplete one an object with an "error" text. Any
            // other answer gives an empty string here and fails the first check.
            const QString error =
                client.call(QStringLiteral("stopProxy")).toObject().value("error").toString();
            QVERIFY2(error.startsWith(
                         QStringLiteral("the tunnel is closed, but the routing could not all be taken out")),
                     qPrintable(error));
            QVERIFY2(error.contains(fault), qPrintable(error));
            QCOMPARE(isRunning(client), QJsonValue(false));
        } else {
            QCOMPARE(sandbox_->stopEngine(), 1);
            QVERIFY2(sandbox_->engineLog().contains(fault), qPrintable(sandbox_->engineLog()));
        }
        // A failed routing step must not keep the adapter alive: the tunnel is closed, while the
        // snapshot still differs because of what could not be taken out.
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QVERIFY(snapshot() != before);
        // The record holds what is still there and nothing else.
        const QStringList recorded = recordedCommands();
        QVERIFY(!recorded.isEmpty());
        // Steps that succeeded must have left the record. With "rule del" failing, for example,
        // neither the route nor the nft table may still be listed.
        for (const QString& command : recorded)
            QVERIFY2(command.contains(fault), qPrintable(recorded.join(u'\n')));

        QString output;
        if (end == u"stopProxy") {
            // The engine that holds the routing retries before its next tunnel, and will not route the
            // machine over what it could not take out.
            const QString refused = start(client).toString();
            QVERIFY2(
                refused.startsWith(QStringLiteral("the routing of an earlier tunnel could not be removed")),
                qPrintable(refused));
            // A failed retry must neither lose entries nor add them, or the later attempt would
            // not know what is left.
            QCOMPARE(recordedCommands(), recorded);
            setFaults({});
            QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
            QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        } else {
            // The cleanup is a new process with its own mount namespace, so it needs the wrapper
            // again; without it the real ip and nft would run and the fault would have no effect.
            QCOMPARE(runCleanup(&output, faulty), 1);
            QVERIFY2(output.contains(QStringLiteral("cleanup incomplete")) && output.contains(fault),
                     qPrintable(output));
            QCOMPARE(recordedCommands(), recorded);
            setFaults({});
            QCOMPARE(runCleanup(&output, faulty), 0);
        }
        QCOMPARE(snapshot(), before);
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files), QStringList());
    }

    // A cleanup that cannot see or take out the leftovers fails instead of saying the routing is clean,
    // and the next one finishes. Besides a killed engine's leftovers there is one of a run whose record
    // was lost, which only the failing listing would find.
    void aCleanupThatCannotFinishFails_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("unrecorded");
        QTest::addColumn<QString>("message");
        // The rule belongs to the second slot, while the killed engine's record covers the first.
        // Nothing but a listing of the priority range can therefore find it.
        const QStringList rule = {"ip", "-4", "rule", "add", "priority", "22007", "lookup", "22094"};
        QTest::newRow("the rules cannot be listed") << "rule show" << rule << "cannot list the rules";
        QTest::newRow("a rule cannot be deleted")
            << "rule del" << rule << "rules in the priority range 22005-22009 could not be removed";
        QTest::newRow("the table's routes cannot be listed")
            << "route show"
            << QStringList{"ip", "-4", "route", "add", "198.51.100.0/24", "dev", "wan", "table", "22094"}
            << "cannot list the routes of table 22094";
        QTest::newRow("the nft tables cannot be listed")
            << "list tables" << QStringList{"nft", "add", "table", "inet", "velmoproxy-2"}
            << "cannot list the nft tables";
    }

    // Combines a recorded and an unrecorded leftover, so the cleanup has to follow the record and
    // also search the engine's ranges, tables and nft names.
    void aCleanupThatCannotFinishFails() {
        QFETCH(QString, fault);
        QFETCH(QStringList, unrecorded);
        QFETCH(QString, message);
        const QStringList faulty = faultyPrograms();
        startEngine();
        const QString before = snapshot();
        {
            EngineClient client(sandbox_->socketPath());
            QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        }
        sandbox_->stopEngine(true);
        // Added after the engine was killed, so that it cannot have entered the record.
        inside(unrecorded);

        setFaults({fault});
        QString output;
        QCOMPARE(runCleanup(&output, faulty), 1);
        QVERIFY2(output.contains(message), qPrintable(output));
        // A failed listing gives no entries, just like a clean system; the cleanup must not report
        // the one as the other.
        QVERIFY2(!output.contains(QStringLiteral("holds nothing")), qPrintable(output));
        QVERIFY(snapshot() != before);

        setFaults({});
        // Keeps the wrapper and takes away only the fault, so the fault alone accounts for the
        // different outcome.
        QCOMPARE(runCleanup(&output, faulty), 0);
        QVERIFY2(output.contains(QStringLiteral("the routing holds nothing of a stopped engine")),
                 qPrintable(output));
        QCOMPARE(snapshot(), before);
        QCOMPARE(QDir(stateDir_).entryList(QDir::Files), QStringList());
    }

    // isRunning vouches for the routing too: once someone takes a piece of it away, the machine's
    // traffic no longer goes (all) through the tunnel, and the answer is false. The stop that follows
    // finds those pieces gone, which is no failure.
    void isRunningChecksTheRouting_data() {
        QTest::addColumn<QStringList>("removal");
        QTest::addColumn<QString>("missing"); // as the engine's log names it
        // The second column is the engine's own wording, which follows the ip command syntax:
        // "lookup" and "suppress_prefixlength", not the "table" and "suppress_prefixlen" that
        // rulesInRange() writes.
        QTest::newRow("the capture rule") << QStringList{"ip", "-4", "rule", "del", "priority", "22004"}
                                          << "ip -4 rule priority 22004 lookup 22093";
        QTest::newRow("the DNS rule") << QStringList{"ip", "-4", "rule", "del", "priority", "22001"}
                                      << "ip -4 rule priority 22001 dport 53 lookup 22093";
        QTest::newRow("an IPv6 rule") << QStringList{"ip", "-6", "rule", "del", "priority", "22003"}
                                      << "ip -6 rule priority 22003 not dport 53 lookup main "
                                         "suppress_prefixlength 0";
        QTest::newRow("a Direct range's rule")
            << QStringList{"ip", "-4", "rule", "del", "priority", "22002", "to", "203.0.113.0/24"}
            << "ip -4 rule priority 22002 to 203.0.113.0/24 lookup main";
        QTest::newRow("the table's default route")
            << QStringList{"ip", "-4", "route", "del", "default", "table", table}
            << QStringLiteral("ip -4 route default dev %1 table 22093").arg(interfaceName);
        QTest::newRow("the nft table")
            << QStringList{"nft", "delete", "table", "inet", "velmoproxy"} << "nft table inet velmoproxy";
    }

    // Takes away one piece at a time from a complete tunnel, so each kind of rule, the route and
    // the nft table are shown to be checked on their own.
    void isRunningChecksTheRouting() {
        QFETCH(QStringList, removal);
        QFETCH(QString, missing);
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        QCOMPARE(isRunning(client), QJsonValue(true));

        inside(removal);
        // Asks again for up to five seconds, so the answer does not have to change at the very
        // moment the piece is removed.
        QTRY_COMPARE_WITH_TIMEOUT(isRunning(client), QJsonValue(false), 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            sandbox_->engineLog().contains(
                QStringLiteral("is not running as started: gone from the routing: %1").arg(missing)),
            qPrintable(sandbox_->engineLog()), 5000);
        QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        QCOMPARE(snapshot(), before);
    }

    // A second engine (its own socket and state folder) meets the first at the lock: it leaves the
    // running tunnel's routing alone and refuses to start one of its own until the first has ended, and a
    // cleanup run meanwhile touches nothing either.
    void aSecondEngineLeavesTheRunningTunnelAlone() {
        // The full snapshot is taken again while the first tunnel runs. It is the reference for
        // everything the second engine and the cleanups do until the first engine ends.
        startEngine();
        const QString before = snapshot();
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(start(client), QJsonValue(QStringLiteral("OK")));
        const QString running = snapshot();
        const QStringList runningRules =
            rulesInRange(QStringLiteral("-4")) + rulesInRange(QStringLiteral("-6"));
        // The lock is named after the network namespace and not after an engine, so engines with
        // different sockets and state folders still meet at the same file.
        const QString lockFile =
            QDir(sandbox_->lockDir()).filePath(QStringLiteral("routing-netns-%1.lock").arg(netnsId()));
        QVERIFY(QFileInfo::exists(lockFile));

        const QString secondSocket = sandbox_->filePath(QStringLiteral("second.sock"));
        const QString secondState = sandbox_->filePath(QStringLiteral("second-state"));
        // Started directly, because the sandbox looks after the first engine. Socket and state
        // folder are its own; the shared lock folder is what makes the two engines aware of each
        // other.
        auto second = std::make_unique<QProcess>();
        second->setProcessChannelMode(QProcess::MergedChannels);
        second->start(QStringLiteral("ip"), {"netns", "exec", sandbox_->namespaceName(),
                                             QStringLiteral(VELMO_ENGINE_BINARY), "--socket", secondSocket,
                                             "--state-dir", secondState, "--lock-dir", sandbox_->lockDir()});
        QByteArray secondOutput;
        // Waits until the engine says it is serving and collects the output up to then. The
        // refusal is looked for in that same text, so it must have been printed by that time.
        QVERIFY2(test_process::waitForOutput(*second, secondOutput, "serving the channel on", 15000),
                 secondOutput.constData());
        const QString refusal =
            QStringLiteral(
                "another engine (process %1) routes this machine; stop it before starting a tunnel here")
                .arg(sandbox_->enginePid());
        QVERIFY2(QString::fromUtf8(secondOutput).contains(refusal), secondOutput.constData());
        QCOMPARE(snapshot(), running);

        EngineClient secondClient(secondSocket);
        // The client gets word for word the text that the engine logged at its start, with the
        // process number of the engine that holds the lock.
        QCOMPARE(start(secondClient), QJsonValue(refusal));
        QString output;
        // Tries the folder with the running tunnel's record and the one of the second engine. The
        // status 3 is distinct from 0 for done and 1 for incomplete, so a caller can tell that
        // another engine was in the way.
        for (const QString& stateDir : {stateDir_, secondState}) {
            QCOMPARE(runCleanup(&output, {}, stateDir), 3);
            QVERIFY2(output.contains(QStringLiteral("the cleanup leaves its routing alone")),
                     qPrintable(output));
        }
        QCOMPARE(snapshot(), running);
        QCOMPARE(isRunning(client), QJsonValue(true));
        QVERIFY(readInside({"ip", "-4", "route", "get", "198.51.100.7"})
                    .contains(QStringLiteral(" dev %1 ").arg(interfaceName)));

        // Once the first has ended, the claim is free.
        QCOMPARE(sandbox_->stopEngine(), 0);
        QCOMPARE(snapshot(), before);
        // The second engine was not restarted, so it has to try for the lock at every start and
        // not only once when it comes up.
        QCOMPARE(start(secondClient), QJsonValue(QStringLiteral("OK")));
        // The second engine gets the same first slot that the ended one used, so both families'
        // rules must be equal line by line.
        QCOMPARE(rulesInRange(QStringLiteral("-4")) + rulesInRange(QStringLiteral("-6")), runningRules);
        QVERIFY(QFileInfo::exists(lockFile));
        QCOMPARE(secondClient.call(QStringLiteral("stopProxy")), QJsonValue(true));
        test_process::stopProcess(second);
        QCOMPARE(snapshot(), before);
        // The file existed during both tunnels and goes only with the last engine, so no lock file
        // is left behind in the folder.
        QVERIFY(!QFileInfo::exists(lockFile));
    }

private:
    // Keeps the permission bits together with setuid, setgid and sticky. A path that cannot be
    // read gives -1, which equals no mode, so the comparison at the caller fails.
    static int modeOf(const QString& path) {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
    }

    // An empty string from the sandbox means that the engine is up. A failed comparison returns
    // only from this helper, though it still marks the test as failed.
    void startEngine() {
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--state-dir"), stateDir_}), QString());
    }

    // Hands back the raw answer, because callers expect different ones: "OK", the text of a
    // refusal, or the lock message of a second engine.
    QJsonValue start(EngineClient& client) {
        return client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config_}});
    }

    // Returned as a JSON value and not as a bool, so an error object equals neither true nor false
    // and cannot pass for either.
    QJsonValue isRunning(EngineClient& client) {
        return client.call(QStringLiteral("isRunning"),
                           {{QStringLiteral("name"), QStringLiteral("VelmoProxy Manager")}});
    }

    // `velmoproxy-engine --cleanup` in the namespace, as the service manager runs it, under wrapper; its
    // exit status.
    int runCleanup(QString* output, const QStringList& wrapper = {}, const QString& stateDir = {}) {
        // The wrapper's words come first because it ends by running whatever follows it. The lock
        // folder is passed every time, so the cleanup meets the lock of a running engine.
        return sandbox_->runInside(wrapper + QStringList{QStringLiteral(VELMO_ENGINE_BINARY), "--cleanup",
                                                         "--state-dir",
                                                         stateDir.isEmpty() ? stateDir_ : stateDir,
                                                         "--lock-dir", sandbox_->lockDir()},
                                   output);
    }

    // A wrapper for the engine's command line that replaces ip and nft, in the engine's own mount
    // namespace (`ip netns exec` gives it one, so nothing outside sees the change), by a script that
    // fails every command holding one of the texts setFaults() names and runs the real program for the
    // others.
    QStringList faultyPrograms() {
        QStringList mounts;
        for (const QString& program : {QStringLiteral("ip"), QStringLiteral("nft")}) {
            // The first folder with an executable wins. The path is kept exactly, since the script
            // is later mounted over it.
            QString installed;
            for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
                if (installed.isEmpty() && QFileInfo(QLatin1StringView(folder) + program).isExecutable())
                    installed = QLatin1StringView(folder) + program;
            }
            // The mount hides the installed program, so the script needs a copy at another path;
            // calling the installed path would run the script again without end. The copy is made
            // once, since QFile::copy does not overwrite.
            const QString real = sandbox_->filePath(QStringLiteral("real-") + program);
            const QString fake = sandbox_->filePath(QStringLiteral("faulty-") + program);
            if (!QFile::exists(real))
                QFile::copy(QFileInfo(installed).canonicalFilePath(), real);
            // The file of faults is read at every call, and grep takes each line as a fixed text:
            // with "rule del" in it, "ip -4 rule del priority 22001" ends with status 2. The -s
            // test lets everything through while the file is absent or empty. All places are
            // filled by one arg() call, so a percent sign in a path is not expanded again.
            sandbox_->writeFile(
                QStringLiteral("faulty-") + program,
                QStringLiteral("#!/bin/sh\n"
                               "if [ -s '%1' ] && printf '%s\\n' \"$*\" | grep -qF -f '%1'; then\n"
                               "    echo \"%2 $*: refused by the test\" >&2\n"
                               "    exit 2\n"
                               "fi\n"
                               "exec '%3' \"$@\"\n")
                    .arg(faultsFile(), program, real));
            // The script is mounted in the place of a program and run directly, so it needs the
            // execute bit.
            QFile::setPermissions(fake,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            mounts << QStringLiteral("mount --bind '%1' '%2'").arg(fake, installed);
        }
        // The last "sh" becomes $0 of the inner shell, so the command appended by the caller
        // begins at $1 and "$@" passes it on whole. The && keeps it from running if a mount fails.
        return {"sh", "-c", mounts.join(QStringLiteral(" && ")) + QStringLiteral(" && exec \"$@\""), "sh"};
    }

    QString faultsFile() const { return sandbox_->filePath(QStringLiteral("faults")); }

    // Replaces the earlier faults, one to a line, and takes effect at once for engines already
    // running under the wrapper. An empty list leaves an empty file, which turns all faults off.
    void setFaults(const QStringList& fragments) {
        QFile file(faultsFile());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        for (const QString& fragment : fragments)
            file.write(fragment.toUtf8() + '\n');
    }

    // The commands the engine's records keep for the next cleanup.
    QStringList recordedCommands() {
        // Only the arguments are kept, not the program's name. An entry that restores a sysctl has
        // none and gives an empty string, so a check that each command holds the fault would fail
        // on it.
        QStringList commands;
        for (const QString& name : QDir(stateDir_).entryList(QDir::Files)) {
            QFile file(QDir(stateDir_).filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QJsonValue& entry :
                 QJsonDocument::fromJson(file.readAll()).object().value("undo").toArray()) {
                QStringList words;
                for (const QJsonValue& word : entry.toObject().value("arguments").toArray())
                    words << word.toString();
                commands << words.join(u' ');
            }
        }
        return commands;
    }

    // The option -L follows the link to the namespace itself and %i prints its inode number. It
    // has to run inside, since the test process lives in another namespace.
    QString netnsId() { return readInside({"stat", "-L", "-c", "%i", "/proc/self/ns/net"}).trimmed(); }

    // For steps a test depends on: a failure shows the command together with its output.
    void inside(const QStringList& command) {
        QString output;
        const int code = sandbox_->runInside(command, &output);
        QVERIFY2(code == 0, qPrintable(command.join(u' ') + QStringLiteral(": ") + output));
    }

    // Ignores the exit status on purpose of reading alone; a failed command gives other text,
    // which then fails the comparison at the caller.
    QString readInside(const QStringList& command) {
        QString output;
        sandbox_->runInside(command, &output);
        return output;
    }

    // Output that is not JSON gives a null document whose array() is empty, so callers see a count
    // of 0.
    QJsonDocument json(const QStringList& command) {
        return QJsonDocument::fromJson(readInside(command).toUtf8());
    }

    // The engine's rules of one family, one line each: priority and selectors.
    QStringList rulesInRange(const QString& family) {
        QStringList lines;
        for (const QJsonValue& value : json({"ip", "-j", family, "rule", "show"}).array()) {
            const QJsonObject rule = value.toObject();
            // The kernel's own rules, such as 0 and 32766, fall outside the range and are left
            // out, as is the rule at 100 of the forged-record test.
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
            // Goes through a variant so that the table may come as a name or as a number in the
            // JSON; toString() on the value itself would give an empty text for a number.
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
        // Of the three sysctls the engine changes src_valid_mark; the rp_filter values are
        // included to show that they stay as init() set them. The result is compared only as a
        // whole.
        return network_namespace::networkState(sandbox_->namespaceName(), {"net.ipv4.conf.all.src_valid_mark",
                                                                           "net.ipv4.conf.all.rp_filter",
                                                                           "net.ipv4.conf.wan.rp_filter"});
    }

    // Replaced by every init() and released by cleanup(), so tests may kill engines and change the
    // namespace without putting anything back.
    std::unique_ptr<EngineSandbox> sandbox_;
    // Shared by the engine and the cleanups of one test, which is how a cleanup finds a dead
    // engine's record.
    QString stateDir_;
    QString config_;
};

// Needs no display, since it creates a QCoreApplication. The class has Q_OBJECT and is defined in
// a .cpp file, so the moc output has to be included after it.
QTEST_GUILESS_MAIN(EngineRoutingTest)
#include "engine_routing_test.moc"
