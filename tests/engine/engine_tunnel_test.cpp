/*
 * Checks the engine from outside, through its socket and through what `ip` shows in the namespace.
 * Each test gets a new sandbox from init(), usually starts the line and then the engine, writes a
 * configuration and sends requests. Requests from root go through EngineClient; those from other
 * users go through callAs(), which yields an exit code and the raw reply text. An answer alone is
 * seldom trusted: the tests also look at whether the adapter exists. Tests that lack a needed
 * program are skipped.
 */
#include "channel_connection.h"
#include "client_config_text.h"
#include "config_file.h"
#include "engine_sandbox.h"
#include "foreign_call.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// The engine as its own process in a network namespace the test creates, against dante as the line.

namespace {

// With 18 characters and a blank this cannot be the interface name itself, as Linux allows 15
// characters. The interface gets "velmo-" and the first nine characters in lower case,
// "velmoprox", which makes exactly 15.
const QString tunName = QStringLiteral("VelmoProxy Manager");
const QString interfaceName = QStringLiteral("velmo-velmoprox");
const QString lineUser = QStringLiteral("velmoline");
// Commas, blanks and the text that ends the password in the configuration: split wrongly, the login
// fails.
const QString linePassword = QStringLiteral("pa,ss word,udp-over-tcp = x");
// The same number as in the setpriv arguments below. Files are given to this user by number, so
// the two have to agree.
constexpr uid_t nobody = 65534;

// The defaults describe the tunnel that should work; a test changes just the value it is about.
// Fields not set here keep the defaults of ClientConfig.
QString configWith(const QString& password, int port = EngineSandbox::linePort, const QString& name = tunName,
                   int mtu = 1400) {
    ClientConfig c;
    c.tunName = name;
    c.mtu = mtu;
    c.port = port;
    c.username = lineUser;
    c.password = password;
    return clientConfigText(c);
}

// Arguments for setpriv. Clearing the groups matters, because groups left over from root could
// otherwise let the caller in by group.
const QStringList asNobody = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                              QStringLiteral("--clear-groups")};

} // namespace

class EngineTunnelTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so no namespace, engine or tunnel carries
    // over from one to the next.
    void init() {
        sandbox_ = std::make_unique<EngineSandbox>();
        if (!sandbox_->unavailable().isEmpty())
            QSKIP(qPrintable(sandbox_->unavailable()));
    }

    void cleanup() {
        // Has to come before the reset, which destroys the sandbox together with the engine's
        // output.
        if (QTest::currentTestFailed() && sandbox_)
            qWarning().noquote() << "engine output:\n" << sandbox_->engineLog();
        sandbox_.reset();
    }

    // The basic case the others build on: after "OK" the adapter has to exist with the configured
    // name, MTU and address, and the engine has to report it as running.
    void goodLoginBringsTheTunnelUp() {
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine(), QString());
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword));

        EngineClient client(sandbox_->socketPath());
        QVERIFY(client.isConnected());
        QCOMPARE(client.call(QStringLiteral("loadLibrary")), QJsonValue(true));
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                 QJsonValue(QStringLiteral("OK")));

        QString link;
        QCOMPARE(sandbox_->runInside({"ip", "-d", "-o", "link", "show", "dev", interfaceName}, &link), 0);
        // The full tunnel name is kept as the interface's alias, because the interface name has
        // room for only a part of it.
        QVERIFY2(link.contains(QStringLiteral("alias VelmoProxy Manager")), qPrintable(link));
        QVERIFY2(link.contains(QStringLiteral("mtu 1400")), qPrintable(link));
        QVERIFY2(link.contains(QStringLiteral(",UP,")), qPrintable(link));
        QVERIFY2(link.contains(QStringLiteral("tun type tun pi off")), qPrintable(link));
        QString address;
        QCOMPARE(sandbox_->runInside({"ip", "-o", "-4", "addr", "show", "dev", interfaceName}, &address), 0);
        QVERIFY2(address.contains(QStringLiteral("inet 10.0.0.1 peer 10.0.0.2/30")), qPrintable(address));

        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(true));
        // Tunnels are looked up by the configured name. The interface name is no second way to
        // ask, even while that interface is up.
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), interfaceName}}),
                 QJsonValue(false));

        // A client that comes back later (the client process restarted) finds the tunnel.
        EngineClient later(sandbox_->socketPath());
        // Asked over a second connection, so the answer has to come from state the engine keeps
        // and not from the connection that started the tunnel.
        QCOMPARE(later.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(true));
        QVERIFY(sandbox_->hasInterface(interfaceName));
        // Looks for the beginning of the password rather than the whole, so that a password cut
        // off at a blank or at its later comma would be noticed in the log too.
        QVERIFY(!sandbox_->engineLog().contains(QStringLiteral("pa,ss")));
    }

    void refusedLoginLeavesNoAdapter_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("answer");
        // This is the real password cut off before ",udp-over-tcp". A parser that ended the
        // password there would send exactly this, so the line has to refuse it for the good login
        // to prove anything.
        QTest::newRow("wrong password") << lineUser << QStringLiteral("pa,ss word")
                                        << int(EngineSandbox::linePort) << "SOCKS5 authentication failed";
        QTest::newRow("unknown user") << QStringLiteral("someone") << linePassword
                                      << int(EngineSandbox::linePort) << "SOCKS5 authentication failed";
        // Dante listens on 1080 and nothing on 1081, so the connection is refused at once and no
        // timeout is involved.
        QTest::newRow("nobody listening")
            << lineUser << linePassword << 1081 << "SOCKS5 server unreachable: Connection refused";
    }

    void refusedLoginLeavesNoAdapter() {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(int, port);
        QFETCH(QString, answer);
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine(), QString());
        // Filled in directly because configWith() fixes the user name, which is one of the values
        // varied here.
        ClientConfig c;
        c.username = username;
        c.password = password;
        c.port = port;
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), clientConfigText(c));

        EngineClient client(sandbox_->socketPath());
        // The reason arrives as the result of the call, in the place where a good start has "OK",
        // and not as an error reply.
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                 QJsonValue(answer));
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));
        // Here the rejected password is looked for, since a failed login is a likely moment for an
        // engine to log what it tried.
        QVERIFY(!sandbox_->engineLog().contains(password));
    }

    void withoutNetAdminTheAnswerIsUnauthorized() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        startLineOrSkip();
        // Root gets its capabilities back when a program is executed, up to the bounding set.
        // Taking net_admin out of the inheritable set alone would therefore leave the engine with
        // it.
        const QStringList dropNetAdmin = {QStringLiteral("setpriv"), QStringLiteral("--inh-caps=-net_admin"),
                                          QStringLiteral("--bounding-set=-net_admin")};
        QCOMPARE(sandbox_->startEngine({}, dropNetAdmin), QString());
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword));

        EngineClient client(sandbox_->socketPath());
        // The login is correct and the line is up, so the missing capability is what makes this
        // start fail.
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                 QJsonValue(QStringLiteral("UNAUTHORIZED")));
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));
    }

    // The engine holds the adapter open; deleting it from outside must still read as "not running",
    // and the name is free for the next start.
    void adapterDeletedFromOutsideIsNotRunning() {
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine(), QString());
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword));
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                 QJsonValue(QStringLiteral("OK")));
        // Confirms the state before the deletion, so that the "false" below is a change and not
        // what the engine said all along.
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(true));

        QCOMPARE(sandbox_->runInside({"ip", "link", "del", interfaceName}), 0);
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));

        // No stop in between: the engine has to let go of the lost adapter by itself and make a
        // new one under the same name.
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                 QJsonValue(QStringLiteral("OK")));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(true));
        QVERIFY(sandbox_->hasInterface(interfaceName));
    }

    void stopRemovesTheAdapter() {
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine(), QString());
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword));
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                 QJsonValue(QStringLiteral("OK")));
        QVERIFY(sandbox_->hasInterface(interfaceName));

        // The reply has to mean that the work is done, as the adapter is looked for right after it
        // without any waiting.
        QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));
        // Stopping with nothing running succeeds too, so a client need not ask first whether a
        // tunnel is up.
        QCOMPARE(client.call(QStringLiteral("stopProxy")), QJsonValue(true));
    }

    void secondStartReplacesTheFirst() {
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine(), QString());
        const QString first = sandbox_->writeFile(QStringLiteral("first.conf"), configWith(linePassword));
        const QString secondName = QStringLiteral("Second line");
        // Name and MTU both differ from the first configuration, so the checks below can tell a
        // new adapter from the old one renamed.
        const QString second =
            sandbox_->writeFile(QStringLiteral("second.conf"),
                                configWith(linePassword, EngineSandbox::linePort, secondName, 1280));
        EngineClient client(sandbox_->socketPath());
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), first}}),
                 QJsonValue(QStringLiteral("OK")));
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), second}}),
                 QJsonValue(QStringLiteral("OK")));

        // Two starts in a row do not give two tunnels; the first adapter is gone by the time the
        // second start has answered.
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QString link;
        // Formed like the first name: "Second line" in lower case with a dash for the blank, cut
        // to nine characters, gives "second-li".
        QCOMPARE(sandbox_->runInside({"ip", "-o", "link", "show", "dev", "velmo-second-li"}, &link), 0);
        QVERIFY2(link.contains(QStringLiteral("mtu 1280")), qPrintable(link));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), secondName}}),
                 QJsonValue(true));

        // A start that fails replaces the running tunnel all the same: nothing is left up.
        const QString wrong =
            sandbox_->writeFile(QStringLiteral("wrong.conf"), configWith(QStringLiteral("nope")));
        QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), wrong}}),
                 QJsonValue(QStringLiteral("SOCKS5 authentication failed")));
        QString links;
        // Lists the interfaces without naming one and looks for the common prefix, which covers
        // the first and the second adapter in one check.
        sandbox_->runInside({"ip", "-o", "link", "show"}, &links);
        QVERIFY2(!links.contains(QStringLiteral("velmo-")), qPrintable(links));
    }

    // While a start waits for the line, other requests are answered at once, and a stop wins.
    void stopDuringTheLoginWins() {
        // Dante is not started here. The silent listener accepts the connection and never answers
        // the login, which holds the start at a known point.
        constexpr quint16 silentPort = 1082;
        if (const QString error = sandbox_->startSilentLine(silentPort); !error.isEmpty())
            QSKIP(qPrintable(error));
        QCOMPARE(sandbox_->startEngine(), QString());
        const QString config =
            sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword, silentPort));
        EngineClient client(sandbox_->socketPath());
        // Sent without waiting, because call() would block this thread until the login had ended
        // and nothing could be sent meanwhile.
        const qint64 start =
            client.send(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}});
        // Once the routing is in, the engine only waits for the line, which stays silent for longer than
        // these calls may take (the login's own time limit is 5 s).
        QVERIFY(QTest::qWaitFor(
            [this] { return sandbox_->engineLog().contains(QStringLiteral("logging in to the line")); },
            15000));
        // The adapter already exists while the login is pending. Without this check, finding it
        // gone after the stop would prove little.
        QVERIFY(sandbox_->hasInterface(interfaceName));

        EngineClient other(sandbox_->socketPath());
        // The limit of 2 s lies below the 5 s the login may take, so an engine that handled
        // requests one after another would fail here.
        QCOMPARE(other.call(QStringLiteral("loadLibrary"), {}, 2000), QJsonValue(true));
        QCOMPARE(other.call(QStringLiteral("stopProxy"), {}, 2000), QJsonValue(true));
        // The overtaken start is still answered, on its own connection and under its own id, so
        // its client does not wait in vain.
        QCOMPARE(client.reply(start),
                 QJsonValue(QStringLiteral("the start was overtaken by a later start or stop")));
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));
    }

    // Ending the engine takes the adapter with it: in order on SIGTERM, by the kernel on SIGKILL; the
    // socket a killed engine leaves behind is taken over by the next one.
    void theAdapterEndsWithTheEngine() {
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine(), QString());
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword));
        {
            // The client is gone at the end of this block. What takes the adapter away below is
            // therefore the end of the engine, after the tunnel's own client has left.
            EngineClient client(sandbox_->socketPath());
            QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                     QJsonValue(QStringLiteral("OK")));
        }
        // An exit code of 0 shows that SIGTERM led to an orderly end; a process killed by the
        // signal would give -1.
        QCOMPARE(sandbox_->stopEngine(), 0);
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        QVERIFY(!QFile::exists(sandbox_->socketPath()));

        QCOMPARE(sandbox_->startEngine(), QString());
        {
            EngineClient client(sandbox_->socketPath());
            QCOMPARE(client.call(QStringLiteral("startProxy"), {{QStringLiteral("configPath"), config}}),
                     QJsonValue(QStringLiteral("OK")));
        }
        // The result is ignored, since stopEngine() gives -1 for a process that SIGKILL ended.
        sandbox_->stopEngine(true);
        // Asked repeatedly for up to 5 s, because here the adapter's removal is left to the kernel
        // and no reply marks the moment it is done.
        QVERIFY(QTest::qWaitFor([this] { return !sandbox_->hasInterface(interfaceName); }, 5000));
        // A killed engine cannot remove its socket file. This makes sure that the next start
        // really meets a leftover one.
        QVERIFY(QFile::exists(sandbox_->socketPath()));

        QCOMPARE(sandbox_->startEngine(), QString());
        EngineClient client(sandbox_->socketPath());
        // The new engine starts without a tunnel; it does not take up the one its predecessor had.
        QCOMPARE(client.call(QStringLiteral("isRunning"), {{QStringLiteral("name"), tunName}}),
                 QJsonValue(false));
    }

    // Who may call: the socket file's mode keeps others out, and the peer check holds even when the mode
    // is opened wide.
    void onlyTheAllowedPeerIsServed_data() {
        QTest::addColumn<QStringList>("engineArguments");
        QTest::addColumn<QStringList>("caller");
        // When true, the test lets other users open the socket file first, so that the request
        // gets past the mode and the peer check has to decide.
        QTest::addColumn<bool>("openTheMode");
        QTest::addColumn<int>("outcome"); // as ForeignCall::exitCode

        // The group is a supplementary one here and the primary one in the next list. The kernel
        // reports these separately for a peer, so both ways need a row.
        const QStringList inGroup = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                     QStringLiteral("--groups=4242")};
        const QStringList withGroupAsPrimary = {QStringLiteral("--reuid=65534"),
                                                QStringLiteral("--regid=4242"),
                                                QStringLiteral("--clear-groups")};
        // In the rows below, 0 means the call was served, 2 that the file's mode stopped the
        // caller and 3 that the engine refused the peer. This row and the next differ only in the
        // mode, which separates the two barriers.
        QTest::newRow("root only: the mode keeps nobody out") << QStringList{} << asNobody << false << 2;
        QTest::newRow("root only: the peer check refuses nobody") << QStringList{} << asNobody << true << 3;
        QTest::newRow("the allowed user") << QStringList{"--allow-uid", "65534"} << asNobody << false << 0;
        // The mode is opened here as well; otherwise the call could end at the socket file and say
        // nothing about the user being compared.
        QTest::newRow("another user than the allowed one")
            << QStringList{"--allow-uid", "65533"} << asNobody << true << 3;
        QTest::newRow("a member of the allowed group")
            << QStringList{"--allow-gid", "4242"} << inGroup << false << 0;
        QTest::newRow("the allowed group as primary group")
            << QStringList{"--allow-gid", "4242"} << withGroupAsPrimary << false << 0;
        // Counterpart to the two group rows above: the same allowed group, but a caller who has it
        // neither as primary nor as supplementary group.
        QTest::newRow("not in the allowed group")
            << QStringList{"--allow-gid", "4242"} << asNobody << true << 3;
    }

    void onlyTheAllowedPeerIsServed() {
        QFETCH(QStringList, engineArguments);
        QFETCH(QStringList, caller);
        QFETCH(bool, openTheMode);
        QFETCH(int, outcome);
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        // No line is started, because loadLibrary is answered without a tunnel.
        QCOMPARE(sandbox_->startEngine(engineArguments), QString());
        if (openTheMode)
            QVERIFY(QFile::setPermissions(sandbox_->socketPath(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ReadOther | QFileDevice::WriteOther));

        // Written out as JSON because the request is sent by a process running as another user,
        // not by EngineClient.
        const ForeignCall call =
            callAs(caller, sandbox_->socketPath(), QStringLiteral("{\"id\":1,\"method\":\"loadLibrary\"}"));
        QCOMPARE(call.exitCode, outcome);
        if (outcome == 0)
            QCOMPARE(call.reply, QStringLiteral("{\"id\":1,\"result\":true}"));
        // A refusal also has to leave a trace in the log. The text comes through a pipe and may
        // arrive after the call has ended, hence the waiting.
        if (outcome == 3)
            QVERIFY(QTest::qWaitFor(
                [this] {
                    return sandbox_->engineLog().contains(
                        QStringLiteral("refused a connection from uid 65534"));
                },
                5000));
    }

    // The configuration file must belong to the caller: checked against the peer the engine serves,
    // not against the engine's own user, even when the caller could open the file.
    void theConfigurationMustBelongToTheCaller() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--allow-uid"), QStringLiteral("65534")}), QString());
        const QString config = sandbox_->writeFile(QStringLiteral("config.conf"), configWith(linePassword));
        // Readable for everyone, so the caller can open the file and hand it over. What remains to
        // object to is its owner, which is still root.
        QVERIFY(QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ReadGroup | QFileDevice::ReadOther));
        // The path is given twice: once inside the request and once as the file that callAs()
        // hands over.
        const auto startAsNobody = [this](const QString& path) {
            const ForeignCall call =
                callAs(asNobody, sandbox_->socketPath(),
                       QStringLiteral("{\"id\":1,\"method\":\"startProxy\",\"args\":{\"configPath\":\"%1\"}}")
                           .arg(path),
                       path);
            return call.reply;
        };

        QCOMPARE(startAsNobody(config), unusableAnswer());
        QVERIFY(!sandbox_->hasInterface(interfaceName));

        // Only the owner changes; the text, the mode and the request stay the same. The "OK" that
        // follows is thus due to the owner alone.
        QCOMPARE(::chown(QFile::encodeName(config).constData(), nobody, nobody), 0);
        QCOMPARE(startAsNobody(config), QStringLiteral("{\"id\":1,\"result\":\"OK\"}"));
        QVERIFY(sandbox_->hasInterface(interfaceName));
    }

    // The engine opens nothing a caller names: a start without the file handed over is refused with a
    // text that says so, whatever the path is, and a FIFO's waiting writer stays blocked since no reader
    // ever came. A handed-over descriptor that is no regular file is not read.
    void opensNothingAStartNames() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        // As the service runs it: root, but without the rights to read past file modes.
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--allow-uid"), QStringLiteral("65534")},
                                       {QStringLiteral("setpriv"),
                                        QStringLiteral("--bounding-set=-dac_override,-dac_read_search")}),
                 QString());
        // Gives a file to the caller, so that a refusal cannot be explained by the file belonging
        // to someone else.
        const auto ownedByNobody = [](const QString& path) {
            return ::lchown(QFile::encodeName(path).constData(), nobody, nobody) == 0;
        };
        const QString own = sandbox_->writeFile(QStringLiteral("own.conf"), configWith(linePassword));
        QVERIFY(ownedByNobody(own));
        // Left with root on purpose, as the one existing configuration here that the caller does
        // not own.
        const QString foreign = sandbox_->writeFile(QStringLiteral("root.conf"), configWith(linePassword));
        const QString folder = sandbox_->filePath(QStringLiteral("folder.conf"));
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(ownedByNobody(folder));
        const QString device = sandbox_->filePath(QStringLiteral("device.conf"));
        // A device node carrying the name of a configuration file; creating one takes root, which
        // the test process has.
        QCOMPARE(::mknod(QFile::encodeName(device).constData(), S_IFCHR | 0600, makedev(1, 3)), 0);
        QVERIFY(ownedByNobody(device));
        const QString fifo = sandbox_->filePath(QStringLiteral("fifo.conf"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(ownedByNobody(fifo));

        // Blocked in open() until some reader opens the FIFO.
        QProcess writer;
        // The shell opens the FIFO for writing before it runs echo, and that open waits for a
        // reader. Its end would therefore betray that somebody opened the other end.
        writer.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("echo x > '%1'").arg(fifo)});
        QVERIFY(writer.waitForStarted());

        const auto start = [this](const QString& path, const QString& handedOver) {
            return callAs(
                asNobody, sandbox_->socketPath(),
                QStringLiteral("{\"id\":1,\"method\":\"startProxy\",\"args\":{\"configPath\":\"%1\"}}")
                    .arg(path),
                handedOver);
        };
        // QJsonObject keeps its keys sorted, so "error" stands before "id" here, while "id" stands
        // before "result" in the other replies. The comparison is by text, so the order counts.
        const QString refused =
            QStringLiteral("{\"error\":\"%1\",\"id\":1}").arg(ChannelConnection::startWithoutFile);
        // A good file, a missing one, one of root's, a folder, devices and a FIFO get the same
        // words, so the answer does not reveal what lies at a path.
        for (const QString& path : {own, sandbox_->filePath(QStringLiteral("missing.conf")), foreign, folder,
                                    device, fifo, QStringLiteral("/dev/null")})
            QCOMPARE(start(path, {}).reply, refused);
        // Still blocked after a further second, so none of the starts above opened the FIFO, not
        // even the one that named it.
        QVERIFY2(!writer.waitForFinished(1000), "the engine opened the FIFO");
        writer.kill();
        writer.waitForFinished();

        // Both belong to the caller and are really handed over this time, so the refusal comes
        // from what they are and not from whose they are.
        for (const QString& path : {folder, device}) {
            const ForeignCall call = start(path, path);
            // An exit code of 0 means that the peer was accepted and answered; the refusal is in
            // the reply itself.
            QCOMPARE(call.exitCode, 0);
            QCOMPARE(call.reply, unusableAnswer());
        }
        QVERIFY(!sandbox_->hasInterface(interfaceName));
    }

    // The client hands its configuration file over with the request: the engine reads that file even
    // where it could not look itself (a folder only its user may enter, with the engine lacking the
    // rights to read past file modes, as the service runs it), and still checks whose file it is.
    void aHandedOverFileIsReadWhereThePathIsNot() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        startLineOrSkip();
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--allow-uid"), QStringLiteral("65534")},
                                       {QStringLiteral("setpriv"),
                                        QStringLiteral("--bounding-set=-dac_override,-dac_read_search")}),
                 QString());
        const QString home = sandbox_->filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkdir(home));
        QCOMPARE(::chown(QFile::encodeName(home).constData(), nobody, nobody), 0);
        // Mode 0700 with nobody as owner: an engine running as root, but without the two
        // capabilities dropped above, cannot enter this folder.
        QVERIFY(QFile::setPermissions(home, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner));
        // The test process still has root's full rights and can write into the folder. The file is
        // root's at first and is given to nobody on the next line.
        const QString own = sandbox_->writeFile(QStringLiteral("home/config.conf"), configWith(linePassword));
        QCOMPARE(::chown(QFile::encodeName(own).constData(), nobody, nobody), 0);
        const QString roots = sandbox_->writeFile(QStringLiteral("root.conf"), configWith(linePassword));
        // Opened for reading by others so that nobody can hand it over; the engine then has a
        // readable file whose owner is wrong.
        QVERIFY(QFile::setPermissions(roots, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther));
        const auto start = [this](const QString& path, const QString& handedOver) {
            return callAs(
                asNobody, sandbox_->socketPath(),
                QStringLiteral("{\"id\":1,\"method\":\"startProxy\",\"args\":{\"configPath\":\"%1\"}}")
                    .arg(path),
                handedOver);
        };

        // The caller's own good file, but only named. The reply is the one for a missing handover,
        // not one about a file that could not be read.
        QCOMPARE(start(own, {}).reply,
                 QStringLiteral("{\"error\":\"%1\",\"id\":1}").arg(ChannelConnection::startWithoutFile));
        const ForeignCall someoneElses = start(roots, roots);
        QCOMPARE(someoneElses.exitCode, 0);
        QCOMPARE(someoneElses.reply, unusableAnswer());
        QVERIFY(!sandbox_->hasInterface(interfaceName));

        // The same path as in the first start, now with the file handed over. The descriptor is
        // the only difference, so the engine must have read through it.
        QCOMPARE(start(own, own).reply, QStringLiteral("{\"id\":1,\"result\":\"OK\"}"));
        QVERIFY(sandbox_->hasInterface(interfaceName));
    }

    // A tunnel belongs to whoever started it. Another member of the group can neither stop nor replace
    // it and is told that none runs; root may stop it.
    void aTunnelBelongsToItsStarter() {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("setpriv (util-linux) is not installed");
        startLineOrSkip();
        // Access is given by group here, so that two different users both pass the peer check and
        // only the ownership of the tunnel sets them apart.
        QCOMPARE(sandbox_->startEngine({QStringLiteral("--allow-gid"), QStringLiteral("4242")}), QString());
        constexpr uid_t other = 65533;
        const QStringList first = {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                   QStringLiteral("--groups=4242")};
        const QStringList second = {QStringLiteral("--reuid=65533"), QStringLiteral("--regid=65533"),
                                    QStringLiteral("--groups=4242")};
        // Only the groups are set; the user id stays 0, which is what makes this caller root to
        // the engine.
        const QStringList rootInGroup = {QStringLiteral("--groups=4242")};
        const QString firstConfig =
            sandbox_->writeFile(QStringLiteral("first.conf"), configWith(linePassword));
        QCOMPARE(::chown(QFile::encodeName(firstConfig).constData(), nobody, nobody), 0);
        const QString secondName = QStringLiteral("Second line");
        const QString secondConfig = sandbox_->writeFile(
            QStringLiteral("second.conf"), configWith(linePassword, EngineSandbox::linePort, secondName));
        // Each configuration belongs to the user who will send it. Otherwise the start would fail
        // over the file's owner and never reach the question of whose tunnel runs.
        QCOMPARE(::chown(QFile::encodeName(secondConfig).constData(), other, other), 0);
        const auto start = [this](const QStringList& who, const QString& config) {
            return callAs(
                       who, sandbox_->socketPath(),
                       QStringLiteral("{\"id\":1,\"method\":\"startProxy\",\"args\":{\"configPath\":\"%1\"}}")
                           .arg(config),
                       config)
                .reply;
        };
        const auto isRunning = [this](const QStringList& who, const QString& name) {
            return callAs(who, sandbox_->socketPath(),
                          QStringLiteral("{\"id\":1,\"method\":\"isRunning\",\"args\":{\"name\":\"%1\"}}")
                              .arg(name))
                .reply;
        };
        const auto stop = [this](const QStringList& who) {
            return callAs(who, sandbox_->socketPath(), QStringLiteral("{\"id\":1,\"method\":\"stopProxy\"}"))
                .reply;
        };
        // Also the text of a successful stop, since both calls answer with a plain true.
        const QString running = QStringLiteral("{\"id\":1,\"result\":true}");
        const QString notRunning = QStringLiteral("{\"id\":1,\"result\":false}");

        QCOMPARE(start(first, firstConfig), QStringLiteral("{\"id\":1,\"result\":\"OK\"}"));
        // The adapter is up at this point, yet the second user is told that no such tunnel runs.
        QCOMPARE(isRunning(second, tunName), notRunning);
        // A refused stop comes back as an error, whereas the refused start below carries the same
        // words as its result.
        QCOMPARE(stop(second),
                 QStringLiteral("{\"error\":\"another user's tunnel is running; only that user can "
                                "stop or replace it\",\"id\":1}"));
        QCOMPARE(start(second, secondConfig),
                 QStringLiteral("{\"id\":1,\"result\":\"another user's tunnel is running; only that user can "
                                "stop or replace it\"}"));
        // The first adapter survived both attempts, and the refused start did not leave an adapter
        // of its own behind.
        QVERIFY(sandbox_->hasInterface(interfaceName));
        QVERIFY(!sandbox_->hasInterface(QStringLiteral("velmo-second-li")));
        QCOMPARE(isRunning(first, tunName), running);

        // Here the text named "running" means that the stop succeeded.
        QCOMPARE(stop(rootInGroup), running);
        QVERIFY(!sandbox_->hasInterface(interfaceName));
        // Once it is gone, the other member may start their own.
        QCOMPARE(start(second, secondConfig), QStringLiteral("{\"id\":1,\"result\":\"OK\"}"));
        QCOMPARE(isRunning(second, secondName), running);
        // The rule holds the other way round too: the first user is not told about the second
        // user's tunnel.
        QCOMPARE(isRunning(first, secondName), notRunning);
    }

private:
    // Called before the engine starts, as a start logs in to the line. A missing program counts as
    // a reason to skip; any other failure to start the line is a failed test.
    void startLineOrSkip() {
        const QString error = sandbox_->startLine(lineUser, linePassword);
        if (error.contains(QStringLiteral("not installed")))
            QSKIP(qPrintable(error));
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // The same answer stands for a file of another owner and for something that is no regular
    // file. It comes as a result, like the other reasons for a failed start.
    static QString unusableAnswer() {
        return QStringLiteral("{\"id\":1,\"result\":\"Invalid configuration: %1\"}").arg(unusableConfigFile);
    }

    // Empty between tests. The lambdas reach it through this, so they must not be used after
    // cleanup().
    std::unique_ptr<EngineSandbox> sandbox_;
};

// No window system is needed: a core application is enough for the processes, sockets and timers
// used here. The generated file is included below because the Q_OBJECT class is defined in a
// source file and not in a header.
QTEST_GUILESS_MAIN(EngineTunnelTest)
#include "engine_tunnel_test.moc"
