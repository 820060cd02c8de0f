/*
 * Checks the lock's script builder and its on-disk record directly, with no engine running. One
 * group of tests builds scripts from permits and compares sets, rule order and refusals as text;
 * another feeds such scripts to nft, one load after another, and looks at the ruleset that
 * results. The rest write records, or spoil them in chosen ways, and check which state the reader
 * reports. Tests share no state: those that need files or a namespace make their own and drop them
 * at the end. Slots ending in _data fill the rows that the slot of the same name then runs through
 * one by one.
 */
#include "lock_intent.h"
#include "lock_ruleset.h"
#include "network_namespace.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

// The network lock's pieces that decide what it lets through and whether it holds: the nft text it
// applies (read as text, and loaded by the real nft in a namespace of the test's own when run as root)
// and the intent record, which must keep the lock whenever it is there but not exactly as written.

using netlock::LinePermit;
using netlock::LockIntent;
using netlock::LockIntentRead;
using netlock::LockPermits;

// Lets the permits travel as a column of a test table, where values are stored by meta type. The
// macro has to stand outside any namespace and before the first use of the type.
Q_DECLARE_METATYPE(LockPermits)

namespace {

// The rules of one chain of the script, one rule a line, without the chain's header.
QStringList chainRules(const QString& script, const QString& chain) {
    // The brace in the search text ties the match to the chain's definition. An unknown chain
    // gives an empty list, so callers that index the result or take its last rule need to know
    // first that the chain is there.
    const qsizetype start = script.indexOf(QStringLiteral("chain %1 {").arg(chain));
    if (start < 0)
        return {};
    // The chain ends at the first brace that opens a line with two spaces of indent. Braces inside
    // a rule, as in "{ 53, 853 }", stand in mid-line and do not end it early.
    const qsizetype end = script.indexOf(QStringLiteral("\n  }"), start);
    QStringList rules;
    // Two lines are dropped: "chain output {" and the "type filter hook ..." line with the policy.
    // Index 0 of the result is therefore the first real rule, and indexes compare as evaluation
    // order.
    for (const QString& line : script.mid(start, end - start).split(u'\n').mid(2))
        rules.append(line.trimmed());
    return rules;
}

// Finds the one-line definition of a set, without its indent. A missing set gives an empty string,
// which equals none of the expected lines, so the comparison fails instead of passing by accident.
QString setLine(const QString& script, const QString& set) {
    for (const QString& line : script.split(u'\n')) {
        if (line.trimmed().startsWith(QStringLiteral("set %1 {").arg(set)))
            return line.trimmed();
    }
    return {};
}

// Position of the first rule containing the text, or -1. As nft evaluates a chain from top to
// bottom, a smaller index means the rule is tried earlier.
qsizetype indexOfRule(const QStringList& rules, const QString& part) {
    for (qsizetype i = 0; i < rules.size(); ++i) {
        if (rules[i].contains(part))
            return i;
    }
    return -1;
}

// The icmpx form fits a table of the inet family, where one rule has to answer both IPv4 and IPv6
// packets.
const QString reject = QStringLiteral("reject with icmpx type admin-prohibited");

} // namespace

class EngineLockUnitsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs the builder's input with definitions that must match character for character.
    // Sets a row does not list are not compared, so a row can stay with what it is about.
    void theScriptLetsThroughOnlyItsPermits_data() {
        QTest::addColumn<bool>("allowLan");
        QTest::addColumn<LockPermits>("permits");
        // "set: text" lines the sets must be exactly.
        QTest::addColumn<QStringList>("sets");

        const LinePermit line4{QStringLiteral("172.31.2.2"), 1080};
        const LinePermit other4{QStringLiteral("198.51.100.7"), 443};
        const LinePermit line6{QStringLiteral("2001:db8::5"), 1080};
        // Without permits the sets are still declared, only without an elements part: the rules
        // refer to them by name, and nft refuses a rule that names an undeclared set.
        QTest::newRow("no tunnel, LAN closed")
            << false << LockPermits{}
            << QStringList{"adapters: set adapters { type ifname; }",
                           "line4: set line4 { type ipv4_addr . inet_proto . inet_service; }",
                           "relay4: set relay4 { type ipv4_addr; }"};
        QTest::newRow("no tunnel, LAN open")
            << true << LockPermits{} << QStringList{"adapters: set adapters { type ifname; }"};
        // One line fills two sets: line4 with address, protocol and port together, relay4 with the
        // address alone. The IPv6 sets must stay empty, which shows that the address family picks
        // the set.
        QTest::newRow("an IPv4 line")
            << false << LockPermits{{QStringLiteral("velmo-a")}, {line4}}
            << QStringList{"adapters: set adapters { type ifname; elements = { \"velmo-a\" }; }",
                           "line4: set line4 { type ipv4_addr . inet_proto . inet_service; elements = { "
                           "172.31.2.2 . tcp . 1080 }; }",
                           "relay4: set relay4 { type ipv4_addr; elements = { 172.31.2.2 }; }",
                           "line6: set line6 { type ipv6_addr . inet_proto . inet_service; }",
                           "relay6: set relay6 { type ipv6_addr; }"};
        QTest::newRow("an IPv6 line")
            << true << LockPermits{{QStringLiteral("velmo-a")}, {line6}}
            << QStringList{"line4: set line4 { type ipv4_addr . inet_proto . inet_service; }",
                           "line6: set line6 { type ipv6_addr . inet_proto . inet_service; elements = { "
                           "2001:db8::5 . tcp . 1080 }; }",
                           "relay6: set relay6 { type ipv6_addr; elements = { 2001:db8::5 }; }"};
        // A line switch: the new line and adapter beside the old, each once.
        QTest::newRow("a switch")
            << false
            << LockPermits{{QStringLiteral("velmo-a"), QStringLiteral("velmo-b"), QStringLiteral("velmo-a")},
                           {line4, other4, line4}}
            << QStringList{"adapters: set adapters { type ifname; elements = { \"velmo-a\", \"velmo-b\" }; }",
                           "line4: set line4 { type ipv4_addr . inet_proto . inet_service; elements = { "
                           "172.31.2.2 . tcp . 1080, 198.51.100.7 . tcp . 443 }; }",
                           "relay4: set relay4 { type ipv4_addr; elements = { 172.31.2.2, 198.51.100.7 }; }"};
    }

    // Checks the text in layers: the header that replaces the table, the sets, the chains'
    // policies, then the rules and their order.
    void theScriptLetsThroughOnlyItsPermits() {
        QFETCH(bool, allowLan);
        QFETCH(LockPermits, permits);
        QFETCH(QStringList, sets);
        const netlock::LockScript script = netlock::lockScript(allowLan, permits);
        QCOMPARE(script.error, QString());
        const QString text = QString::fromLatin1(script.text);

        // One transaction that replaces exactly the lock's own table, and nothing else.
        QVERIFY(
            text.startsWith(QStringLiteral("table inet velmoproxy_lock\ndelete table inet velmoproxy_lock\n"
                                           "table inet velmoproxy_lock {\n")));
        // A flush could clear rules that belong to other tables on the machine, so the word may
        // not occur at all.
        QVERIFY(!text.contains(QStringLiteral("flush")));
        // The three are the declaration, the deletion and the definition checked above. Declaring
        // the table first makes the deletion valid even when there was no table yet; a fourth
        // would mean the script touches something else.
        QCOMPARE(text.count(QStringLiteral("table ")), 3);
        for (const QString& expected : sets) {
            // The part before the first ": " is the set's name and the rest is its definition:
            // "relay4: set relay4 { ... }" gives "relay4" and "set relay4 { ... }".
            const QString name = expected.section(QStringLiteral(": "), 0, 0);
            QCOMPARE(setLine(text, name), expected.section(QStringLiteral(": "), 1));
        }

        // A drop policy makes the chain closed by default: a packet that no rule accepts goes
        // nowhere. This also proves the chains exist before their rules are picked apart below.
        for (const QString& chain :
             {QStringLiteral("output"), QStringLiteral("forward"), QStringLiteral("input")})
            QVERIFY2(text.contains(QStringLiteral("chain %1 {\n    type filter hook %1 priority filter; "
                                                  "policy drop;")
                                       .arg(chain)),
                     qPrintable(chain));
        const QStringList output = chainRules(text, QStringLiteral("output"));
        const QStringList forward = chainRules(text, QStringLiteral("forward"));
        // Nothing is let through by address family alone or by an accepted connection state: a socket
        // opened before the lock, or bound to the card, meets the same rules.
        QVERIFY(indexOfRule(output, QStringLiteral("ct state")) < 0);
        // The quote is left open on purpose, so any outgoing interface whose name begins with
        // "wan" would be found.
        QVERIFY(indexOfRule(output, QStringLiteral("oifname \"wan")) < 0);
        // The engine's line and relay only for its marked sockets.
        for (const QString& set : {QStringLiteral("@line4"), QStringLiteral("@line6"),
                                   QStringLiteral("@relay4"), QStringLiteral("@relay6")})
            QVERIFY(output[indexOfRule(output, set)].startsWith(QStringLiteral("meta mark 0x564d ")));
        QCOMPARE(output[indexOfRule(output, QStringLiteral("echo-request"))],
                 QStringLiteral("meta mark 0x564d icmp type echo-request accept"));
        // DNS is refused before the LAN is let through; the last word is a refusal.
        const qsizetype dns = indexOfRule(output, QStringLiteral("th dport { 53, 853 }"));
        // Must come before the indexing in the next check, since a missing rule is reported as -1.
        QVERIFY(dns >= 0);
        QVERIFY(output[dns].endsWith(reject));
        const qsizetype lan = indexOfRule(output, QStringLiteral("10.0.0.0/8"));
        const qsizetype lan6 = indexOfRule(output, QStringLiteral("fe80::/10"));
        // Checked in both directions: the LAN rules must be there when the LAN is open and absent
        // when it is closed.
        QCOMPARE(lan >= 0, allowLan);
        QCOMPARE(lan6 >= 0, allowLan);
        if (allowLan) {
            QVERIFY(dns < lan && dns < lan6);
            QVERIFY(indexOfRule(forward, QStringLiteral("th dport { 53, 853 }")) <
                    indexOfRule(forward, QStringLiteral("10.0.0.0/8")));
        }
        // The closing reject answers what no earlier rule took, so a program gets an error at once
        // instead of waiting for a timeout, as it would if the drop policy alone caught the
        // packet.
        QCOMPARE(output.last(), reject);
        QCOMPARE(forward.last(), reject);
    }

    void unusablePermitsAreRefused_data() {
        QTest::addColumn<LockPermits>("permits");
        // Names are written between double quotes in the script. This one would end the string
        // early and leave " accept" to be read as rule syntax.
        QTest::newRow("a quote in the adapter's name") << LockPermits{{QStringLiteral("a\" accept")}, {}};
        // The name has 16 characters, one more than the 15 Linux allows for an interface.
        QTest::newRow("an adapter name too long") << LockPermits{{QStringLiteral("a234567890123456")}, {}};
        QTest::newRow("a line that is no address")
            << LockPermits{{}, {LinePermit{QStringLiteral("1.2.3.4 accept"), 1080}}};
        QTest::newRow("a line without a port") << LockPermits{{}, {LinePermit{QStringLiteral("1.2.3.4"), 0}}};
    }

    // A refusal has to be complete: an error and no text, so there is no half-built script that a
    // caller could load by mistake.
    void unusablePermitsAreRefused() {
        QFETCH(LockPermits, permits);
        const netlock::LockScript script = netlock::lockScript(false, permits);
        QVERIFY(!script.error.isEmpty());
        QVERIFY(script.text.isEmpty());
    }

    // The real nft takes the script, and takes it again over the table it made (the line switch), in a
    // namespace of this test's own.
    void nftLoadsTheScript() {
        if (const QString why = network_namespace::unavailable(); !why.isEmpty())
            QSKIP(qPrintable(why));
        // The process id keeps runs that overlap from using the same namespace, while the fixed
        // prefix lets leftovers be found by name.
        const QString name = QStringLiteral("velmo-lockunit-%1").arg(QCoreApplication::applicationPid());
        network_namespace::removeAbandoned(QStringLiteral("velmo-lockunit-"));
        QCOMPARE(network_namespace::add(name), QString());
        // A failed QCOMPARE returns from the function at once, so the namespace is removed by a
        // scope guard, not by a last line that might not be reached.
        const auto removeNamespace = qScopeGuard([&name] { network_namespace::remove(name); });
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("lock.nft"));
        // Builds a script, writes it to the file and has nft load it inside the namespace. Success
        // gives an empty string and a failure gives nft's own output, so the message shows up in
        // the QCOMPARE.
        const auto load = [&](bool allowLan, const LockPermits& permits) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return QStringLiteral("cannot write %1").arg(path);
            file.write(netlock::lockScript(allowLan, permits).text);
            // The file must be closed before nft starts, because QFile buffers writes and nft
            // would otherwise read an incomplete script.
            file.close();
            QString output;
            if (network_namespace::runIn(name, {QStringLiteral("nft"), QStringLiteral("-f"), path},
                                         &output) != 0)
                return output;
            return QString();
        };
        const auto listed = [&name] {
            QString output;
            network_namespace::runIn(
                name, {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("ruleset")}, &output);
            return output;
        };
        // The first load meets a namespace without the table, the case in which a bare deletion
        // would fail.
        QCOMPARE(load(false, {}), QString());
        QVERIFY(listed().contains(QStringLiteral("table inet velmoproxy_lock")));
        const LockPermits both{{QStringLiteral("velmo-a"), QStringLiteral("velmo-b")},
                               {{QStringLiteral("172.31.2.2"), 1080}, {QStringLiteral("2001:db8::5"), 1080}}};
        QCOMPARE(load(true, both), QString());
        QString ruleset = listed();
        QVERIFY2(ruleset.contains(QStringLiteral("172.31.2.2 . tcp . 1080")), qPrintable(ruleset));
        QVERIFY2(ruleset.contains(QStringLiteral("2001:db8::5 . tcp . 1080")), qPrintable(ruleset));
        QVERIFY2(ruleset.contains(QStringLiteral("\"velmo-b\"")), qPrintable(ruleset));
        // The second load must have replaced the table made by the first, so it is listed once.
        QCOMPARE(ruleset.count(QStringLiteral("table inet velmoproxy_lock")), 1);
        // Back to one line: the other is gone from the sets, not added to.
        QCOMPARE(load(false, {{QStringLiteral("velmo-b")}, {{QStringLiteral("198.51.100.7"), 443}}}),
                 QString());
        ruleset = listed();
        QVERIFY2(!ruleset.contains(QStringLiteral("172.31.2.2")), qPrintable(ruleset));
        QVERIFY2(!ruleset.contains(QStringLiteral("velmo-a")), qPrintable(ruleset));
        QVERIFY2(ruleset.contains(QStringLiteral("198.51.100.7 . tcp . 443")), qPrintable(ruleset));
    }

    void theRecordReadsBackAsWritten() {
        QTemporaryDir folder;
        // The folders lib/velmo do not exist yet, so the first write has to create them as well.
        const QString path = folder.filePath(QStringLiteral("lib/velmo/network-lock"));
        QCOMPARE(netlock::readLockIntent(path).state, LockIntentRead::State::Absent);
        // All three go to the same path, so the second and third also show that a write replaces
        // the record before it. Owner 0 is included because root is a valid owner, not a sign of
        // "none".
        for (const LockIntent& intent :
             {LockIntent{1000, true}, LockIntent{0, false}, LockIntent{65534, false}}) {
            QCOMPARE(netlock::writeLockIntent(path, intent), QString());
            const LockIntentRead read = netlock::readLockIntent(path);
            QCOMPARE(read.state, LockIntentRead::State::Present);
            QCOMPARE(read.intent, intent);
            QVERIFY(read.holdsLock());
        }
        struct stat info {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits of st_mode and keeps the permissions along with
        // setuid, setgid and sticky, so none of those may be set either.
        QCOMPARE(info.st_mode & 07777, mode_t(0600));
        QCOMPARE(::stat(QFile::encodeName(folder.filePath(QStringLiteral("lib/velmo"))).constData(), &info),
                 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        // No file with the ".new" suffix may be left beside the record once a write has succeeded.
        QVERIFY(!QFile::exists(path + QStringLiteral(".new")));

        QCOMPARE(netlock::removeLockIntent(path), QString());
        QCOMPARE(netlock::readLockIntent(path).state, LockIntentRead::State::Absent);
        // Removing a record that is already gone counts as success, so a release can be repeated.
        QCOMPARE(netlock::removeLockIntent(path), QString());
    }

    // A record that is there but not exactly what the engine writes keeps the lock, for root alone.
    void aRecordThatCannotBeReadKeepsTheLock_data() {
        QTest::addColumn<QByteArray>("text");
        // A file of zero bytes is not the same as no file: it must read as Unreadable, not as
        // Absent.
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("garbage") << QByteArray("\x01\x02garbage\n");
        QTest::newRow("another version")
            << QByteArray("velmoproxy-network-lock 2\nowner 1000\nallow-lan true\n");
        QTest::newRow("owner not a number")
            << QByteArray("velmoproxy-network-lock 1\nowner me\nallow-lan true\n");
        QTest::newRow("owner negative")
            << QByteArray("velmoproxy-network-lock 1\nowner -1\nallow-lan true\n");
        // 4294967295 is 2^32 - 1, the same bits as -1 in a 32-bit uid_t, which stands for no user.
        // It fits the type, so a plain overflow check would let it pass.
        QTest::newRow("owner too large")
            << QByteArray("velmoproxy-network-lock 1\nowner 4294967295\nallow-lan true\n");
        QTest::newRow("allow-lan not a switch")
            << QByteArray("velmoproxy-network-lock 1\nowner 1000\nallow-lan yes\n");
        QTest::newRow("a line more") << QByteArray(
            "velmoproxy-network-lock 1\nowner 1000\nallow-lan true\nowner 0\n");
        QTest::newRow("cut short") << QByteArray("velmoproxy-network-lock 1\nowner 1000\nallow-lan tr");
        // The record itself is complete and correct in its first 52 bytes; only the 300 newlines
        // after it make it unacceptable.
        QTest::newRow("too long") << QByteArray("velmoproxy-network-lock 1\nowner 1000\nallow-lan true\n") +
                                         QByteArray(300, '\n');
    }

    void aRecordThatCannotBeReadKeepsTheLock() {
        QFETCH(QByteArray, text);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("network-lock"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        // Mode 0600 matches what the engine writes. A wrong mode alone makes a record unreadable,
        // so without this the rows might pass for a reason other than their text.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        const LockIntentRead read = netlock::readLockIntent(path);
        QCOMPARE(read.state, LockIntentRead::State::Unreadable);
        QVERIFY(read.holdsLock());
        QVERIFY(read.error.contains(path));
    }

    // Whatever sits at the path in another form than the engine's own file keeps the lock too.
    void aForeignFileKeepsTheLock_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("writable by others") << QStringLiteral("mode");
        QTest::newRow("a symbolic link to a good record") << QStringLiteral("link");
        QTest::newRow("a dangling symbolic link") << QStringLiteral("dangling");
        QTest::newRow("a folder") << QStringLiteral("folder");
        QTest::newRow("another user's") << QStringLiteral("owner");
        // No regular file, and one that must not be waited on either.
        QTest::newRow("a FIFO") << QStringLiteral("fifo");
    }

    void aForeignFileKeepsTheLock() {
        QFETCH(QString, kind);
        if (kind == u"owner" && ::geteuid() != 0)
            QSKIP("only root can give a file away");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("network-lock"));
        const QString good = folder.filePath(QStringLiteral("good"));
        // A valid record to copy or link to, so that in the mode, link and owner rows the contents
        // are right and only the form of the file is at fault.
        QCOMPARE(netlock::writeLockIntent(good, LockIntent{1000, false}), QString());
        const QByteArray nativePath = QFile::encodeName(path);
        if (kind == u"mode") {
            QVERIFY(QFile::copy(good, path));
            QCOMPARE(::chmod(nativePath.constData(), 0666), 0);
        } else if (kind == u"link") {
            QCOMPARE(::symlink(QFile::encodeName(good).constData(), nativePath.constData()), 0);
        } else if (kind == u"dangling") {
            // Following this link ends in "no such file", which could be mistaken for an absent
            // record and so for no lock. The link itself has to count as something being there.
            QCOMPARE(::symlink("/nonexistent/network-lock", nativePath.constData()), 0);
        } else if (kind == u"folder") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == u"owner") {
            QVERIFY(QFile::copy(good, path));
            QCOMPARE(::chown(nativePath.constData(), 65534, 65534), 0);
        } else {
            // Opening a FIFO for reading normally blocks until a writer appears, and none ever
            // does here. A reader that waited would hang the test instead of returning Unreadable.
            QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
        }
        const LockIntentRead read = netlock::readLockIntent(path);
        QCOMPARE(read.state, LockIntentRead::State::Unreadable);
        QVERIFY(!read.error.isEmpty());
    }
};

// Runs the class under a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(EngineLockUnitsTest)
#include "engine_lock_units_test.moc"
