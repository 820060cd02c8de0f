/*
 * Runs the plugin over a local socket against a fake engine and checks both sides of its work:
 * turning a proxy configuration into the text file the engine reads, and passing calls to the
 * engine and reading its replies. Each test starts with a fresh engine and without the application
 * data folder. A test scripts answers where the default ones do not do, makes the call through a
 * channel connected to that engine's socket, then compares the result with the calls the engine
 * recorded and the file on disk. Failures must reach the caller as exceptions, those of the
 * channel with a reason.
 */
#include "await_task.h"
#include "fake_engine.h"
#include "platform/engine_channel.h"
#include "platform/known_folders.h"
#include "platform/local_socket_engine_channel.h"
#include "s5_plugin/s5_plugin.h"
#include "s5_plugin/s5_proxy_config.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonValue>
#include <QScopeGuard>
#include <QtTest>

#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The values the connection service passes for a line.
S5ProxyConfig serviceConfig() {
    // The direct IP ranges and the two lock switches keep their defaults, which the expected text
    // below shows as no IP-CIDR line and two times "false".
    S5ProxyConfig config;
    config.tunName = QStringLiteral("VelmoProxy Manager");
    config.tunMtu = 1400;
    config.ip = QStringLiteral("203.0.113.9");
    config.port = 1080;
    config.username = QStringLiteral("alice");
    config.password = QStringLiteral("s3cret");
    config.dnsServers = {QStringLiteral("8.8.8.8")};
    config.directDomainKeywords = {QStringLiteral("api.velmoproxy.example")};
    return config;
}

// What serviceConfig() must give, character for character, uneven spacing included. The other rows
// derive their expected text by replacing a piece of this one; a piece that no longer occurs here
// is silently not replaced, so change both together.
const char* const kServiceText =
    "[Env]\n"
    "DATAGRAM_BUFFER_SIZE=4\n"
    "[General]\n"
    "loglevel = error\n"
    "always-fake-ip = *\n"
    "dns-server=8.8.8.8\n"
    "tun = VelmoProxy Manager,10.0.0.1,255.255.255.252,10.0.0.2,1400\n"
    "network-lock = false\n"
    "allow-lan = false\n"
    "[Proxy]\n"
    "Direct = direct\n"
    "Socks = socks,203.0.113.9,1080,username = alice,password = s3cret,udp-over-tcp = false\n"
    "[Rule]\n"
    "DOMAIN-KEYWORD,api.velmoproxy.example,Direct\n"
    "FINAL, Socks\n";

// Built without the plugin's help, so that a test can hold S5Plugin::createFile() against it.
QString configPath() {
    return known_folders::appDataDir() + QStringLiteral("/config.conf");
}

// Gives the permission bits without the file type, so a regular file of mode 0100600 yields 0600.
// A missing file yields -1, which equals no mode a test expects.
int modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

} // namespace

// Lets the data tables below carry these types in their columns.
Q_DECLARE_METATYPE(S5ProxyConfig)
Q_DECLARE_METATYPE(EngineChannelError::Reason)

class S5PluginTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeEngine> _engine;

    // The limit applies to waiting for the engine. Tests that need a call to run out of time pass
    // a shorter one than the default.
    std::unique_ptr<LocalSocketEngineChannel> channel(std::chrono::milliseconds timeout = 5s) {
        return std::make_unique<LocalSocketEngineChannel>(_engine->socketPath(), timeout);
    }
    // A call chained onto the returned temporary must be awaited in the same expression, as in
    // failureOf(plugin().startProxy(config)): the plugin is destroyed where that expression ends.
    S5Plugin plugin() { return S5Plugin(channel()); }

    // The failure text, or empty when the call did not fail.
    template <class T> static QString failureOf(QCoro::Task<T> task) {
        // Awaiting the task rethrows what it threw, so refused configurations and channel errors
        // both end up here as text.
        try {
            awaitTask(std::move(task));
        } catch (const std::exception& error) {
            return QString::fromStdString(error.what());
        }
        return QString();
    }

private Q_SLOTS:
    void init() {
        // A new engine for each test, so neither recorded calls nor scripted answers carry over.
        _engine = std::make_unique<FakeEngine>();
        QVERIFY(_engine->listen());
        // Without this a file left by an earlier test would break the checks that nothing was
        // written. It also clears the folder one test puts in the file's place.
        QDir(known_folders::appDataDir()).removeRecursively();
    }

    void cleanup() { _engine.reset(); }

    void configurationText_data() {
        QTest::addColumn<S5ProxyConfig>("config");
        QTest::addColumn<QString>("expected");

        const QString service = QString::fromUtf8(kServiceText);
        QTest::newRow("the service's values, no direct IP ranges") << serviceConfig() << service;

        S5ProxyConfig config = serviceConfig();
        // The spaces are trimmed, and the range's line comes ahead of the keyword's.
        config.directIpRanges = {QStringLiteral(" 10.0.0.0/8 ")};
        QTest::newRow("a range with spaces around it")
            << config
            << QString(service).replace(QStringLiteral("[Rule]\n"),
                                        QStringLiteral("[Rule]\nIP-CIDR,10.0.0.0/8,Direct\n"));

        // The entry is trimmed to nothing but not dropped: its line stays, with an empty value.
        config.directIpRanges = {QStringLiteral("   ")};
        QTest::newRow("a range of only spaces")
            << config
            << QString(service).replace(QStringLiteral("[Rule]\n"),
                                        QStringLiteral("[Rule]\nIP-CIDR,,Direct\n"));

        config = serviceConfig();
        config.directIpRanges = {QStringLiteral("192.168.0.0/16"), QStringLiteral("10.0.0.0/8")};
        // A leading space and a trailing tab are both trimmed. With b before a, and 192 before 10
        // above, sorted output would not match.
        config.directDomainKeywords = {QStringLiteral(" b.example"), QStringLiteral("a.example\t")};
        QTest::newRow("ranges, then keywords, each in the given order")
            << config
            << QString(service).replace(QStringLiteral("DOMAIN-KEYWORD,api.velmoproxy.example,Direct\n"),
                                        QStringLiteral("IP-CIDR,192.168.0.0/16,Direct\n"
                                                       "IP-CIDR,10.0.0.0/8,Direct\n"
                                                       "DOMAIN-KEYWORD,b.example,Direct\n"
                                                       "DOMAIN-KEYWORD,a.example,Direct\n"));

        config = serviceConfig();
        // The servers are joined by a comma with no space after it.
        config.dnsServers = {QStringLiteral("8.8.8.8"), QStringLiteral("1.1.1.1")};
        QTest::newRow("two DNS servers")
            << config
            << QString(service).replace(QStringLiteral("dns-server=8.8.8.8\n"),
                                        QStringLiteral("dns-server=8.8.8.8,1.1.1.1\n"));

        config = serviceConfig();
        config.password = QStringLiteral("pa,ss = word");
        QTest::newRow("a comma in the password is written unchanged")
            << config
            << QString(service).replace(QStringLiteral("password = s3cret,"),
                                        QStringLiteral("password = pa,ss = word,"));

        // The lock's two lines stand at the end of [General], each "true" or "false" as chosen.
        const QString lockLines = QStringLiteral("network-lock = false\nallow-lan = false\n");
        // The fourth combination, both false, is the default and so covered by the first row.
        for (const auto& [lock, lan] :
             {std::pair(true, false), std::pair(true, true), std::pair(false, true)}) {
            config = serviceConfig();
            config.networkLock = lock;
            config.allowLan = lan;
            const auto word = [](bool value) {
                return value ? QStringLiteral("true") : QStringLiteral("false");
            };
            const QString lines =
                QStringLiteral("network-lock = %1\nallow-lan = %2\n").arg(word(lock), word(lan));
            QTest::addRow("network-lock %s, allow-lan %s", lock ? "true" : "false", lan ? "true" : "false")
                << config << QString(service).replace(lockLines, lines);
        }

        config = serviceConfig();
        // Both changed values stand next to each other in the Socks line, so one replacement
        // covers them.
        config.port = 80;
        config.username = QStringLiteral("Ünïcode");
        QTest::newRow("port in decimal, user name in UTF-8")
            << config
            << QString(service).replace(QStringLiteral(",1080,username = alice,"),
                                        QStringLiteral(",80,username = Ünïcode,"));
    }

    void configurationText() {
        QFETCH(S5ProxyConfig, config);
        QFETCH(QString, expected);
        QCOMPARE(s5ConfigText(config), expected);
    }

    // Values come from pasted resource links; a line break in one would add directives of its own.
    void valuesThatWouldAddDirectivesAreRefused_data() {
        QTest::addColumn<S5ProxyConfig>("config");
        // The value the error text must not repeat; empty where the row has none to keep out.
        QTest::addColumn<QString>("secret");

        S5ProxyConfig config = serviceConfig();
        config.password = QStringLiteral("x\n[Rule]\nFINAL, Direct");
        QTest::newRow("line feed in the password") << config << config.password;
        config = serviceConfig();
        config.username = QStringLiteral("bob\rFINAL, Direct");
        QTest::newRow("carriage return in the user name") << config << config.username;
        config = serviceConfig();
        config.ip = QStringLiteral("203.0.113.9") + QChar(0) + QStringLiteral("x");
        QTest::newRow("NUL in the address") << config << QString();
        config = serviceConfig();
        // The break stands in the middle, where trimming the range would not remove it.
        config.directIpRanges = {QStringLiteral("10.0.0.0/8\nFINAL, Direct")};
        QTest::newRow("line feed inside a range") << config << QString();
        config = serviceConfig();
        // U+2028 is neither a line feed nor a carriage return, so a check for those two alone
        // would let it through.
        config.directDomainKeywords = {QStringLiteral("a") + QChar(0x2028) + QStringLiteral("b")};
        QTest::newRow("Unicode line separator in a keyword") << config << QString();
    }

    void valuesThatWouldAddDirectivesAreRefused() {
        QFETCH(S5ProxyConfig, config);
        QFETCH(QString, secret);
        try {
            s5ConfigText(config);
            QFAIL("accepted");
        } catch (const S5ConfigError& error) {
            // The first three characters are enough to recognise a leak: "bob" for the user name.
            // A secret added to the table needs at least three, since first(3) requires them.
            if (!secret.isEmpty())
                QVERIFY(!QString::fromUtf8(error.what()).contains(secret.first(3)));
        }
        // Nothing is written, and the engine is not asked.
        QCOMPARE(failureOf(plugin().startProxy(config)).isEmpty(), false);
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(_engine->calls().isEmpty());
    }

    // What an unreadable stored password leaves: it must not reach the engine as the password.
    void anEmptyPasswordIsRefused() {
        S5ProxyConfig config = serviceConfig();
        config.password.clear();
        // Checked at both levels: the text builder throws, and through the plugin the same value
        // leaves neither a file nor a call.
        QVERIFY_THROWS_EXCEPTION(S5ConfigError, s5ConfigText(config));
        QVERIFY(!failureOf(plugin().startProxy(config)).isEmpty());
        QVERIFY(!QFile::exists(configPath()));
        QVERIFY(_engine->calls().isEmpty());
    }

    void startWritesAPrivateFileThenAsksTheEngine() {
        S5Plugin s5 = plugin();
        // Nothing is scripted here, so "OK" is the fake engine's own answer to startProxy.
        QCOMPARE(awaitTask(s5.startProxy(serviceConfig())), std::optional<QString>(QStringLiteral("OK")));

        QCOMPARE(S5Plugin::createFile(), configPath());
        QVERIFY(QDir::isAbsolutePath(configPath()));
        const QList<FakeEngine::Call> calls = _engine->calls();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].method, QStringLiteral("startProxy"));
        // The path is the only argument; the password and the other values travel in the file
        // alone.
        QCOMPARE(calls[0].args, (QMap<QString, QString>{{QStringLiteral("configPath"), configPath()}}));
        // Written whole before the engine was asked.
        QCOMPARE(calls[0].config, std::optional<QByteArray>(QByteArray(kServiceText)));
        // Read and write for the owner and nothing for anyone else, as the file holds the password
        // in plain text.
        QCOMPARE(calls[0].configMode, std::optional<int>(0600));
    }

    void aSecondStartReplacesTheFile() {
        S5Plugin s5 = plugin();
        S5ProxyConfig first = serviceConfig();
        // The first text is made longer than the second on purpose: if the file were overwritten
        // without being cut off, the end of the first text would remain and the comparisons below
        // would fail.
        first.directIpRanges = {QStringLiteral("10.0.0.0/8"), QStringLiteral("172.16.0.0/12")};
        first.password = QStringLiteral("a much longer password than the second one");
        awaitTask(s5.startProxy(first));
        S5ProxyConfig second = serviceConfig();
        second.ip = QStringLiteral("198.51.100.4");
        awaitTask(s5.startProxy(second));

        const QList<FakeEngine::Call> starts = _engine->callsOf(QStringLiteral("startProxy"));
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts[1].config, std::optional<QByteArray>(s5ConfigText(second).toUtf8()));
        QCOMPARE(starts[1].configMode, std::optional<int>(0600));
        // The engine's view was checked above; this checks what is left on disk afterwards.
        QFile file(configPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), s5ConfigText(second).toUtf8());
    }

    void anExistingReadableFileIsMadePrivate() {
        QVERIFY(QDir().mkpath(known_folders::appDataDir()));
        QFile old(configPath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("left over\n");
        old.close();
        // Set explicitly, because the mode of a newly created file depends on the process's umask.
        QVERIFY(
            old.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
        // Confirms the starting point, so that 0600 further down proves a change.
        QCOMPARE(modeOf(configPath()), 0644);

        awaitTask(plugin().startProxy(serviceConfig()));
        QCOMPARE(modeOf(configPath()), 0600);
        // The mode was already narrowed when the engine was asked, not only by the time the call
        // returned.
        QCOMPARE(_engine->calls().first().configMode, std::optional<int>(0600));
        QCOMPARE(_engine->calls().first().config, std::optional<QByteArray>(QByteArray(kServiceText)));
    }

    void aFileThatCannotBeWrittenFailsTheStart() {
        // A folder where the file should be.
        QVERIFY(QDir().mkpath(configPath()));
        // A directory in the way stops root too, which taking away write permission would not.
        QVERIFY(!failureOf(plugin().startProxy(serviceConfig())).isEmpty());
        QVERIFY(_engine->calls().isEmpty());
    }

    void answersAreRead_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QVariant>("expected"); // bool, or QString / null for startProxy

        // For the three yes-or-no questions only a JSON true counts as yes. Null, the text "true"
        // and the number 1 all read as false, without an error.
        QTest::newRow("loadLibrary true") << "loadLibrary" << QJsonValue(true) << QVariant(true);
        QTest::newRow("loadLibrary false") << "loadLibrary" << QJsonValue(false) << QVariant(false);
        QTest::newRow("loadLibrary no answer") << "loadLibrary" << QJsonValue() << QVariant(false);
        QTest::newRow("loadLibrary \"true\"") << "loadLibrary" << QJsonValue("true") << QVariant(false);
        QTest::newRow("isRunning true") << "isRunning" << QJsonValue(true) << QVariant(true);
        QTest::newRow("isRunning no answer") << "isRunning" << QJsonValue() << QVariant(false);
        QTest::newRow("isRunning 1") << "isRunning" << QJsonValue(1) << QVariant(false);
        QTest::newRow("isNetworkLocked true") << "isNetworkLocked" << QJsonValue(true) << QVariant(true);
        QTest::newRow("isNetworkLocked false") << "isNetworkLocked" << QJsonValue(false) << QVariant(false);
        QTest::newRow("isNetworkLocked no answer") << "isNetworkLocked" << QJsonValue() << QVariant(false);
        QTest::newRow("isNetworkLocked \"true\"")
            << "isNetworkLocked" << QJsonValue("true") << QVariant(false);
        QTest::newRow("startProxy OK") << "startProxy" << QJsonValue("OK") << QVariant(QStringLiteral("OK"));
        QTest::newRow("startProxy UNAUTHORIZED")
            << "startProxy" << QJsonValue("UNAUTHORIZED") << QVariant(QStringLiteral("UNAUTHORIZED"));
        // Only text is taken as the result of a start; null and the number 200 both give an empty
        // optional, here an invalid QVariant.
        QTest::newRow("startProxy no answer") << "startProxy" << QJsonValue() << QVariant();
        QTest::newRow("startProxy a number") << "startProxy" << QJsonValue(200) << QVariant();
        // A stop that the engine replied to counts as done, whatever the reply holds: even false
        // gives true.
        QTest::newRow("stopProxy no answer") << "stopProxy" << QJsonValue() << QVariant(true);
        QTest::newRow("stopProxy false") << "stopProxy" << QJsonValue(false) << QVariant(true);
    }

    void answersAreRead() {
        QFETCH(QString, method);
        QFETCH(QJsonValue, answer);
        QFETCH(QVariant, expected);
        _engine->script(method, {FakeEngine::Answer::of(answer)});
        S5Plugin s5 = plugin();
        QVariant actual;
        if (method == QLatin1String("loadLibrary")) {
            actual = awaitTask(s5.loadLibrary());
        } else if (method == QLatin1String("isRunning")) {
            actual = awaitTask(s5.isRunning(QStringLiteral("VelmoProxy Manager")));
            QCOMPARE(
                _engine->calls().first().args,
                (QMap<QString, QString>{{QStringLiteral("name"), QStringLiteral("VelmoProxy Manager")}}));
        } else if (method == QLatin1String("isNetworkLocked")) {
            actual = awaitTask(s5.isNetworkLocked());
            QVERIFY(_engine->calls().first().args.isEmpty());
        } else if (method == QLatin1String("stopProxy")) {
            actual = awaitTask(s5.stopProxy());
            QVERIFY(_engine->calls().first().args.isEmpty());
        } else {
            const std::optional<QString> text = awaitTask(s5.startProxy(serviceConfig()));
            // An empty optional becomes an invalid QVariant, which is what the rows without a
            // usable answer expect.
            actual = text ? QVariant(*text) : QVariant();
        }
        // Exactly one call went out, under this name, with no retry or extra query beside it.
        QCOMPARE(_engine->methods(), QStringList{method});
        QCOMPARE(actual, expected);
    }

    void failedCallsReachTheCaller_data() {
        // -1: the socket is absent; -2: a socket left behind that nobody listens on; -3: a socket this user
        // may not open; otherwise a FakeEngine::Answer::Kind.
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        // What the user is to be told, as the error's reason.
        QTest::addColumn<EngineChannelError::Reason>("reason");
        using Reason = EngineChannelError::Reason;
        // An absent socket and a deserted one give the same text and reason, since in both cases
        // no engine is running.
        QTest::newRow("no engine socket") << -1 << "cannot be reached" << Reason::notRunning;
        QTest::newRow("socket left behind by an engine that is gone")
            << -2 << "cannot be reached" << Reason::notRunning;
        // The text is the same as for a missing engine; only the reason tells the two apart.
        QTest::newRow("socket this user may not open") << -3 << "cannot be reached" << Reason::accessDenied;
        QTest::newRow("engine reports a failure")
            << int(FakeEngine::Answer::Kind::error) << "adapter busy" << Reason::refused;
        QTest::newRow("connection closed before the reply")
            << int(FakeEngine::Answer::Kind::hangUp) << "closed the connection" << Reason::lost;
        QTest::newRow("unreadable reply")
            << int(FakeEngine::Answer::Kind::garbage) << "cannot be read" << Reason::unreadable;
        QTest::newRow("no reply in time")
            << int(FakeEngine::Answer::Kind::silence) << "did not reply" << Reason::noReply;
    }

    void failedCallsReachTheCaller() {
        QFETCH(int, failure);
        QFETCH(QString, text);
        QFETCH(EngineChannelError::Reason, reason);
        int leftBehind = -1;
        // The check macros return from the function when they fail, so the descriptor is closed by
        // a guard and not at the end.
        const auto closeLeftBehind = qScopeGuard([&leftBehind] {
            if (leftBehind >= 0)
                ::close(leftBehind);
        });
        // For -2 the engine has to go first as well: bind() below fails while the path still
        // exists.
        if (failure == -1 || failure == -2) {
            _engine->stopListening();
        } else if (failure == -3) {
            // Connecting to a Unix socket on Linux needs write permission on its file, so clearing
            // all bits shuts out everyone but root.
            QVERIFY(QFile::setPermissions(_engine->socketPath(), QFile::Permissions()));
        } else {
            // The message is set for every kind, but only the row where the engine reports a
            // failure looks for it.
            _engine->script(QStringLiteral("stopProxy"),
                            {FakeEngine::Answer{FakeEngine::Answer::Kind(failure), QJsonValue(),
                                                QStringLiteral("adapter busy"), 0}});
        }
        if (failure == -2) {
            // Bound but never listening: what a killed engine leaves when nothing removes its socket.
            leftBehind = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(_engine->socketPath());
            // The path must be strictly shorter than the field, so that the zero-initialised
            // structure leaves a terminating zero behind it.
            QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            // Without a listen() after it, the file exists but a connection to it is refused.
            QCOMPARE(::bind(leftBehind, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        }
        // Root opens any socket: the call is made as nobody, as a user outside the engine's group would.
        const bool dropRoot = failure == -3 && ::geteuid() == 0;
        // Only the effective id changes, which lets the process return to root later. The socket's
        // permissions had to be changed before this, while it still had the right to do so.
        if (dropRoot)
            QCOMPARE(::seteuid(65534), 0);
        // Declared before the plugin, so the plugin is destroyed first and root returns on each
        // way out, failed checks included. If that is impossible the run ends, as the later tests
        // would otherwise go on as nobody.
        const auto takeRootBack = qScopeGuard([dropRoot] {
            if (dropRoot && ::seteuid(0) != 0)
                qFatal("cannot take root back after the call as nobody");
        });
        // Keeps the row in which the engine stays silent short: that call fails after 300 ms.
        S5Plugin s5(channel(300ms));
        try {
            awaitTask(s5.stopProxy());
            QFAIL("the call did not fail");
        } catch (const EngineChannelError& error) {
            const QString why = QString::fromStdString(error.what());
            QVERIFY2(why.contains(text), qPrintable(why));
            QCOMPARE(error.reason(), reason);
        }
    }

    void overlappingCallsGetTheirOwnReplies() {
        // The first call is answered after 300 ms and the second at once, so the replies arrive in
        // reverse order. Handing them out in the order of asking would give running = false and
        // loaded = true.
        _engine->script(QStringLiteral("isRunning"), {FakeEngine::Answer::of(true, 300)});
        _engine->script(QStringLiteral("loadLibrary"), {FakeEngine::Answer::of(false)});
        S5Plugin s5 = plugin();
        QStringList finished;
        std::optional<bool> running;
        std::optional<bool> loaded;
        // Both lambdas are kept in variables because a coroutine lambda reads its captures from
        // the lambda object, which must live until the coroutine ends.
        auto check = [&]() -> QCoro::Task<> {
            running = co_await s5.isRunning(QStringLiteral("VelmoProxy Manager"));
            finished << QStringLiteral("isRunning");
        };
        auto load = [&]() -> QCoro::Task<> {
            loaded = co_await s5.loadLibrary();
            finished << QStringLiteral("loadLibrary");
        };
        // Tasks start running when they are created, so both calls are on their way before either
        // is awaited.
        auto first = check();
        auto second = load();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        QCOMPARE(running, std::optional<bool>(true));
        QCOMPARE(loaded, std::optional<bool>(false));
        // The later call was answered while the earlier one still waited.
        QCOMPARE(finished, (QStringList{QStringLiteral("loadLibrary"), QStringLiteral("isRunning")}));
    }

    void theChannelComesBackAfterADrop() {
        // One plugin and one channel serve the whole test, so each success after a failure shows
        // that the channel connected again by itself.
        S5Plugin s5(channel(300ms));
        QCOMPARE(awaitTask(s5.loadLibrary()), true);

        _engine->dropConnections();
        // A call made before the client has seen the drop fails like any call the drop cuts off.
        QTest::qWait(100);
        QCOMPARE(awaitTask(s5.loadLibrary()), true);

        // Only one unreadable answer is scripted; the call after the failed one gets the engine's
        // usual true again.
        _engine->script(QStringLiteral("loadLibrary"), {FakeEngine::Answer::unreadable()});
        QVERIFY(!failureOf(s5.loadLibrary()).isEmpty());
        QCOMPARE(awaitTask(s5.loadLibrary()), true);

        // Listening stops before the connections are dropped, so the client has nothing to
        // reconnect to in between.
        _engine->stopListening();
        _engine->dropConnections();
        QVERIFY(!failureOf(s5.loadLibrary()).isEmpty());
        // The same engine starts again, and the channel must find it with the path it was given at
        // the start.
        QVERIFY(_engine->listen());
        QCOMPARE(awaitTask(s5.loadLibrary()), true);
    }

    void aLateReplyIsNotTakenForTheNextCall() {
        // Counted from the first call: it gives up at 500 ms and its reply comes at 800. The
        // second, asked at 500, is answered at 900, within its own limit at 1000. The answers
        // differ, so true here would mean that the late reply was taken.
        _engine->script(QStringLiteral("isRunning"), {FakeEngine::Answer::of(true, 800)});
        _engine->script(QStringLiteral("loadLibrary"), {FakeEngine::Answer::of(false, 400)});
        S5Plugin s5(channel(500ms));
        QVERIFY(failureOf(s5.isRunning(QStringLiteral("VelmoProxy Manager"))).contains("did not reply"));
        // Asked at 500 ms on the same connection and answered at 900 ms: the late "true" of the first
        // call comes in between.
        QCOMPARE(awaitTask(s5.loadLibrary()), false);
        // Each call was sent once; the one that ran out of time was not repeated.
        QCOMPARE(_engine->methods(),
                 (QStringList{QStringLiteral("isRunning"), QStringLiteral("loadLibrary")}));
    }

    void anOverlongReplyLineDropsTheConnection() {
        // 70 * 1024 is 71,680 letters in one reply line, more than the channel accepts.
        _engine->script(QStringLiteral("loadLibrary"), {FakeEngine::Answer::of(QString(70 * 1024, u'x'))});
        S5Plugin s5 = plugin();
        QVERIFY(failureOf(s5.loadLibrary()).contains("longer than"));
        // The rest of the long line must not be read as this call's reply. The script held one
        // answer, so the engine's usual true is expected.
        QCOMPARE(awaitTask(s5.loadLibrary()), true);
    }
};

VELMO_TEST_MAIN(S5PluginTest, QCoreApplication)
#include "s5_plugin_test.moc"
