/*
 * Exercises the engine's guards against real files, sockets and descriptors: what configuration it
 * reads, which peers it admits, how it names interfaces, parses its command line and sets up its
 * listening socket. Qt Test runs the slots in turn; where a slot has a partner ending in _data,
 * that partner fills a table first and the slot runs once per row, fetching columns by name. The
 * slots share no fields, and files are made in temporary folders that vanish with the slot.
 * Results depend on who runs the tests, so some rows are skipped for root or for ordinary users.
 */
#include "config_file.h"
#include "engine_options.h"
#include "interface_name.h"
#include "peer_credentials.h"
#include "peer_policy.h"
#include "socket_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// QVariant has to know both types before they can be table columns, and the macro must stand at
// global scope, outside the namespace below.
Q_DECLARE_METATYPE(PeerPolicy)
Q_DECLARE_METATYPE(PeerCredentials)

namespace {

constexpr uid_t nobody = 65534;

// Owner-only, as the client writes its configuration.
bool writeFile(const QString& path, const QByteArray& bytes) {
    // The bytes may stay in QFile's buffer until the destructor closes the file, so the content is
    // complete only once the function has returned. A short write counts as failure.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() &&
           file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

mode_t modeOf(const QString& path) {
    // Starts zeroed, so a path that cannot be examined yields mode 0 and fails the comparison with
    // a real mode. The mask drops the file type and keeps the permission, set-id and sticky bits.
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// A socket file whose listener has gone, as a crashed engine leaves it.
bool makeStaleSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed so that the path copied in below ends with a NUL; the path must therefore be shorter
    // than sun_path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    // Binding creates the file, and closing the descriptor does not remove it. What stays behind
    // is a socket file that refuses connections.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return bound;
}

} // namespace

class EngineChecksTest : public QObject {
    Q_OBJECT

private slots:
    // What the engine agrees to read from a configuration file a client handed over.
    void configFileChecks_data() {
        // A keyword that configFileChecks turns into a file, open flags and a caller uid.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("error"); // empty: the text is read

        QTest::newRow("own regular file") << "plain"
                                          << "";
        // The limit is inclusive: maxConfigBytes bytes are read, while the row with one more byte
        // expects a refusal.
        QTest::newRow("exactly the size limit") << "limit"
                                                << "";
        QTest::newRow("read from the start whatever the offset") << "offset"
                                                                 << "";
        QTest::newRow("opened for reading and writing") << "readWrite"
                                                        << "";
        // One message covers every descriptor that is not a readable regular file of the caller's,
        // so these rows cannot tell which check refused. Each setup therefore has to break just
        // one condition.
        const QString unusable = QString::fromLatin1(unusableConfigFile);
        QTest::newRow("owned by another user") << "foreign" << unusable;
        QTest::newRow("a folder") << "folder" << unusable;
        QTest::newRow("a FIFO") << "fifo" << unusable;
        QTest::newRow("a device") << "device" << unusable;
        QTest::newRow("opened without read access") << "writeOnly" << unusable;
        QTest::newRow("an O_PATH descriptor") << "opath" << unusable;
        QTest::newRow("writable by the group")
            << "groupWritable"
            << "the configuration file may be changed by other users; only its owner may write it";
        QTest::newRow("one byte too large") << "large"
                                            << "the configuration file is larger than 65536 bytes";
        QTest::newRow("not UTF-8") << "latin1"
                                   << "the configuration file is not valid UTF-8";
    }

    void configFileChecks() {
        QFETCH(QString, setup);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("config.conf"));
        const QByteArray text = "[Env]\n";
        QString opened = path;
        // Opening a FIFO for reading waits for a writer unless O_NONBLOCK is set; without it the
        // fifo row would hang in open and never reach the code under test.
        int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
        if (setup == u"plain" || setup == u"foreign" || setup == u"offset") {
            QVERIFY(writeFile(path, text));
        } else if (setup == u"readWrite" || setup == u"writeOnly" || setup == u"opath") {
            QVERIFY(writeFile(path, text));
            // Replaces the default flags. The file itself is acceptable in all three rows, so only
            // the way it was opened can decide the outcome.
            flags = (setup == u"readWrite" ? O_RDWR : setup == u"writeOnly" ? O_WRONLY : O_PATH) | O_CLOEXEC;
        } else if (setup == u"groupWritable") {
            QVERIFY(writeFile(path, text));
            // Group write is the only bit added to an otherwise owner-only file. chmod ignores the
            // umask, so the mode is exact.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0620), 0);
        } else if (setup == u"limit") {
            QVERIFY(writeFile(path, QByteArray(maxConfigBytes, 'x')));
        } else if (setup == u"folder") {
            // The folder takes the configuration file's own name, and a read-only open of it
            // succeeds, which leaves the refusal to readConfigDescriptor.
            QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("config.conf")));
        } else if (setup == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (setup == u"device") {
            opened = QStringLiteral("/dev/null");
        } else if (setup == u"large") {
            QVERIFY(writeFile(path, QByteArray(maxConfigBytes + 1, 'x')));
        } else if (setup == u"latin1") {
            // In UTF-8 the byte 0xE9 opens a three-byte sequence, but a newline follows instead of
            // a continuation byte, so decoding must fail.
            QVERIFY(writeFile(path, "password = caf\xe9\n"));
        }
        uid_t caller = ::geteuid();
        if (setup == u"foreign") {
            // The file belongs to us; the caller is someone else.
            caller = caller == nobody ? 0 : nobody;
        }
        // For any other caller the ownership check would refuse with the same message, and the row
        // would pass without showing that devices are turned away.
        if (setup == u"device" && caller != 0)
            QSKIP("/dev/null belongs to root; the check needs a caller that owns the device");

        const int fd = ::open(QFile::encodeName(opened).constData(), flags);
        QVERIFY2(fd >= 0, std::strerror(errno));
        // From offset 3 a plain read would return only the last 3 of the 6 bytes, and the size
        // comparison below would fail.
        if (setup == u"offset")
            QCOMPARE(::lseek(fd, 3, SEEK_SET), off_t(3));
        // The test keeps ownership of the descriptor and closes it before the checks, because a
        // failing check returns from the slot at once.
        const ConfigFileRead read = readConfigDescriptor(fd, caller);
        ::close(fd);
        if (error.isEmpty()) {
            QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
            QCOMPARE(read.text.size(), setup == u"limit" ? maxConfigBytes : text.size());
        } else {
            // Only the start is compared, so a message may go on with details. A refusal must not
            // hand over partial text either.
            QVERIFY2(read.error.startsWith(error), qPrintable(read.error));
            QVERIFY(read.text.isEmpty());
        }
    }

    void peerPolicy_data() {
        QTest::addColumn<PeerPolicy>("policy");
        QTest::addColumn<PeerCredentials>("peer");
        QTest::addColumn<bool>("allowed");

        const PeerCredentials root{1, 0, 0, {}};
        // The uid and the primary gid are both 1000; 27 and 4242 are supplementary groups only.
        const PeerCredentials user{2, 1000, 1000, {27, 4242}};
        QTest::newRow("default: root") << PeerPolicy{} << root << true;
        QTest::newRow("default: a user") << PeerPolicy{} << user << false;
        QTest::newRow("allowed uid") << PeerPolicy{1000, {}} << user << true;
        QTest::newRow("other uid") << PeerPolicy{1001, {}} << user << false;
        // Setting a uid replaces the default of admitting root; root is not let in on top of it.
        QTest::newRow("allowed uid set: root is not it") << PeerPolicy{1000, {}} << root << false;
        QTest::newRow("allowed gid as primary group") << PeerPolicy{{}, 1000} << user << true;
        QTest::newRow("allowed gid as supplementary group") << PeerPolicy{{}, 4242} << user << true;
        QTest::newRow("gid the user is not in") << PeerPolicy{{}, 4243} << user << false;
        QTest::newRow("uid or gid, neither") << PeerPolicy{1001, 4243} << user << false;
        // One match is enough: uid 1001 fails, but 27 is among the supplementary groups. The row
        // above misses on both and is refused.
        QTest::newRow("uid or gid, the gid") << PeerPolicy{1001, 27} << user << true;
    }

    void peerPolicy() {
        QFETCH(PeerPolicy, policy);
        QFETCH(PeerCredentials, peer);
        QFETCH(bool, allowed);
        QCOMPARE(isPeerAllowed(policy, peer), allowed);
    }

    // The kernel's record of the other end, supplementary groups included.
    void readsThePeerOfAConnectedSocket() {
        int pair[2];
        // Both ends belong to this process, so its own ids are the expected answer.
        QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        const std::optional<PeerCredentials> peer = readPeerCredentials(pair[0]);
        // The first call, with size 0, only returns the number of groups; the second fills the
        // list and trims it to what was written.
        QList<gid_t> groups(::getgroups(0, nullptr));
        groups.resize(::getgroups(int(groups.size()), groups.data()));
        ::close(pair[0]);
        ::close(pair[1]);
        QVERIFY(peer.has_value());
        QCOMPARE(peer->pid, ::getpid());
        QCOMPARE(peer->uid, ::geteuid());
        QCOMPARE(peer->gid, ::getegid());
        // The two lists may come in different orders, so both are sorted before they are compared.
        std::sort(groups.begin(), groups.end());
        QList<gid_t> seen = peer->groups;
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, groups);
    }

    void nothingToReadFromANonSocket() {
        QTemporaryFile file;
        QVERIFY(file.open());
        // An open descriptor that is no socket has to give an empty optional, not default ids: a
        // zero uid would read as root.
        QVERIFY(!readPeerCredentials(int(file.handle())).has_value());
    }

    void linuxInterfaceNames_data() {
        QTest::addColumn<QString>("configured");
        QTest::addColumn<QString>("expected");
        // The prefix takes 6 of the 15 characters, which leaves 9 for the lower-cased name:
        // velmoprox.
        QTest::newRow("the client's name") << "VelmoProxy Manager"
                                           << "velmo-velmoprox";
        QTest::newRow("short") << "Home"
                               << "velmo-home";
        QTest::newRow("symbols become one dash") << "a / b:c"
                                                 << "velmo-a-b-c";
        // The first 9 characters would be "abcdefgh-"; the dash left at the end is dropped, giving
        // 14 characters in all.
        QTest::newRow("no dash at the cut") << "abcdefgh ijk"
                                            << "velmo-abcdefgh";
        // Nothing usable remains, so a fixed word follows the prefix and the name is never just
        // "velmo-".
        QTest::newRow("only symbols") << "!!! ???"
                                      << "velmo-tun";
        // Letters outside ASCII are treated like symbols, and no dash is left in front of the 2.
        QTest::newRow("letters outside ASCII") << "Линия 2"
                                               << "velmo-2";
    }

    void linuxInterfaceNames() {
        QFETCH(QString, configured);
        QFETCH(QString, expected);
        const QString name = linuxInterfaceName(configured);
        QCOMPARE(name, expected);
        // Linux limits interface names to 15 characters plus the terminating NUL.
        QVERIFY(name.size() <= 15);
    }

    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("socket");
        // Wider than the unsigned 32-bit ids, so -1 cannot collide with a real one.
        QTest::addColumn<qint64>("uid"); // -1: not set
        QTest::addColumn<qint64>("gid");
        QTest::addColumn<QString>("error");

        QTest::newRow("defaults") << QStringList{} << QStringLiteral(VELMO_ENGINE_SOCKET) << -1LL << -1LL
                                  << "";
        QTest::newRow("all set") << QStringList{"--socket", "/tmp/e.sock", "--allow-uid",
                                                "1000",     "--allow-gid", "27"}
                                 << "/tmp/e.sock" << 1000LL << 27LL << "";
        // In rows with an error the socket and id columns are placeholders; commandLine returns
        // before comparing them.
        QTest::newRow("relative socket")
            << QStringList{"--socket", "e.sock"} << "" << -1LL << -1LL << "--socket needs an absolute path";
        QTest::newRow("user name for a uid") << QStringList{"--allow-uid", "alice"} << "" << -1LL << -1LL
                                             << "--allow-uid needs a numeric user id";
        QTest::newRow("negative gid") << QStringList{"--allow-gid", "-1"} << "" << -1LL << -1LL
                                      << "--allow-gid needs a numeric group id";
        // This is -1 as an unsigned 32-bit id, which chown takes as "leave unchanged". It fits the
        // type, so a range check alone would let it through.
        QTest::newRow("the kernel's no-id") << QStringList{"--allow-uid", "4294967295"} << "" << -1LL << -1LL
                                            << "--allow-uid needs a numeric user id";
        // The name is resolved to a gid, here 0. That differs from "not set", which is why the
        // table uses -1 for the latter.
        QTest::newRow("a group by name") << QStringList{"--allow-group", "root"}
                                         << QStringLiteral(VELMO_ENGINE_SOCKET) << -1LL << 0LL << "";
        QTest::newRow("a group that does not exist")
            << QStringList{"--allow-group", "no-such-group-here"} << "" << -1LL << -1LL
            << "--allow-group: there is no group no-such-group-here";
        // Both options fill the same gid, so giving both is an error even though each is valid
        // alone.
        QTest::newRow("a group by number and by name")
            << QStringList{"--allow-gid", "27", "--allow-group", "root"} << "" << -1LL << -1LL
            << "--allow-gid and --allow-group name the same thing";
        QTest::newRow("relative state folder") << QStringList{"--state-dir", "state"} << "" << -1LL << -1LL
                                               << "--state-dir needs an absolute path";
        QTest::newRow("unknown option") << QStringList{"--verbose"} << "" << -1LL << -1LL << "Unknown option";
        QTest::newRow("stray argument")
            << QStringList{"now"} << "" << -1LL << -1LL << "unexpected argument: now";
    }

    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, socket);
        QFETCH(qint64, uid);
        QFETCH(qint64, gid);
        QFETCH(QString, error);
        // The first entry is the program name and is not parsed as an argument.
        const EngineOptionsRead read = readEngineOptions(QStringList{"velmoproxy-engine"} + arguments);
        if (!error.isEmpty()) {
            QVERIFY2(read.error.startsWith(error), qPrintable(read.error));
            return;
        }
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.options.socketPath, socket);
        QCOMPARE(read.options.allowed.uid ? qint64(*read.options.allowed.uid) : -1, uid);
        QCOMPARE(read.options.allowed.gid ? qint64(*read.options.allowed.gid) : -1, gid);
    }

    // A crashed engine's socket is replaced; a serving one and anything else are left alone.
    void socketPathPreparation() {
        QTemporaryDir folder;
        const QString stale = folder.filePath(QStringLiteral("stale.sock"));
        QVERIFY(makeStaleSocket(stale));
        // An empty string means the path is ready to bind. The stale file has to be gone by then,
        // since bind fails on an existing path.
        QCOMPARE(prepareSocketPath(stale), QString());
        QVERIFY(!QFileInfo::exists(stale));

        QLocalServer live;
        const QString livePath = folder.filePath(QStringLiteral("live.sock"));
        // Has to keep listening through the check below, or its socket would count as stale.
        QVERIFY(live.listen(livePath));
        QVERIFY(prepareSocketPath(livePath).startsWith(QStringLiteral("another engine is already serving")));
        QVERIFY(QFileInfo::exists(livePath));

        const QString regular = folder.filePath(QStringLiteral("notes.txt"));
        QVERIFY(writeFile(regular, "keep me"));
        QVERIFY(prepareSocketPath(regular).endsWith(QStringLiteral("is not a socket; not touching it")));
        QFile kept(regular);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep me"));

        // Neither parent folder exists yet, so both must be created. Others need search permission
        // on them to reach the socket.
        const QString nested = folder.filePath(QStringLiteral("run/velmoproxy/engine.sock"));
        QCOMPARE(prepareSocketPath(nested), QString());
        QCOMPARE(modeOf(folder.filePath(QStringLiteral("run/velmoproxy"))), mode_t(0755));
    }

    void socketFileOwnerAndMode_data() {
        QTest::addColumn<PeerPolicy>("policy");
        QTest::addColumn<qint64>("owner"); // -1: ours
        QTest::addColumn<qint64>("group");
        QTest::addColumn<int>("mode");
        // Connecting to a Unix socket on Linux takes write permission on its file, so the group
        // bits appear only in rows that name a group.
        QTest::newRow("root only") << PeerPolicy{} << -1LL << -1LL << 0600;
        QTest::newRow("a user") << PeerPolicy{nobody, {}} << qint64(nobody) << -1LL << 0600;
        QTest::newRow("a group") << PeerPolicy{{}, 4242} << -1LL << 4242LL << 0660;
        QTest::newRow("both") << PeerPolicy{nobody, 4242} << qint64(nobody) << 4242LL << 0660;
    }

    void socketFileOwnerAndMode() {
        QFETCH(PeerPolicy, policy);
        QFETCH(qint64, owner);
        QFETCH(qint64, group);
        QFETCH(int, mode);
        // Without root only the first row runs, as it leaves owner and group alone.
        if (::geteuid() != 0 && (policy.uid || policy.gid))
            QSKIP("handing the socket to another user or group needs root");
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("engine.sock"));
        // The service's umask (0077) must not take the group's access away.
        const mode_t umaskBefore = ::umask(0077);
        // The umask belongs to the whole process, so it is put back right after this call, before
        // a failing check can leave the slot.
        const RestrictedListenSocket socket = listenRestricted(path, policy);
        ::umask(umaskBefore);
        QCOMPARE(socket.error, QString());
        QVERIFY(socket.fd >= 0);
        QLocalServer server;
        // Adopts a descriptor that is already bound and listening instead of creating a socket of
        // its own.
        QVERIFY(server.listen(qintptr(socket.fd)));
        // Only the socket is left beside it: the private folder it was made in is gone.
        QCOMPARE(QDir(folder.path())
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("engine.sock")});
        QLocalSocket client;
        // Going through the path shows that the file in its final place still leads to the adopted
        // descriptor.
        client.connectToServer(path);
        QVERIFY(client.waitForConnected(5000));
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(int(info.st_mode & 07777), mode);
        QCOMPARE(qint64(info.st_uid), owner < 0 ? qint64(::geteuid()) : owner);
        QCOMPARE(qint64(info.st_gid), group < 0 ? qint64(::getegid()) : group);
    }
};

// Creates a QCoreApplication and needs no display. The moc output is included below because the
// Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(EngineChecksTest)
#include "engine_checks_test.moc"
