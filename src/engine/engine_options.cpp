/*
 * Turns the command line into an EngineOptions, an error text or a request for help. One set of
 * option definitions serves both the reading and the usage text, so the two cannot drift apart.
 * The checks run in a fixed order and the first failure returns at once, leaving the options half
 * filled, so a caller looks at error and help before using them. Nothing is carried out here:
 * cleanup, restoring and releasing the lock are only recorded as flags.
 */
#include "engine_options.h"

#include "lock_intent.h"
#include "routing_constants.h"

#include <QCommandLineParser>

#include <cerrno>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace {

// The same objects are registered with the parser and later used to query it. Options with a
// default value, such as socket, yield it when they are not given; those without one, such as
// allowUid, need isSet to tell absence from a value.
struct OptionSet {
    QCommandLineOption socket{
        QStringLiteral("socket"),
        QStringLiteral("The channel's Unix socket (default %1).").arg(QStringLiteral(VELMO_ENGINE_SOCKET)),
        QStringLiteral("path"), QStringLiteral(VELMO_ENGINE_SOCKET)};
    QCommandLineOption allowUid{QStringLiteral("allow-uid"),
                                QStringLiteral("A user id that may use the engine."), QStringLiteral("uid")};
    QCommandLineOption allowGid{QStringLiteral("allow-gid"),
                                QStringLiteral("A group id whose members may use the engine."),
                                QStringLiteral("gid")};
    QCommandLineOption allowGroup{QStringLiteral("allow-group"),
                                  QStringLiteral("A group, by name, whose members may use the engine."),
                                  QStringLiteral("name")};
    QCommandLineOption stateDir{QStringLiteral("state-dir"),
                                QStringLiteral("Where the engine records its routing changes (default %1).")
                                    .arg(routing::kDefaultStateDir),
                                QStringLiteral("path"), QString(routing::kDefaultStateDir)};
    QCommandLineOption lockDir{
        QStringLiteral("lock-dir"),
        QStringLiteral("Where the engine holds its lock on the routing, shared by every engine and cleanup "
                       "of the machine whatever their state folder (default %1).")
            .arg(routing::kDefaultLockDir),
        QStringLiteral("path"), QString(routing::kDefaultLockDir)};
    QCommandLineOption cleanup{
        QStringLiteral("cleanup"),
        QStringLiteral("Remove the routing changes a stopped or crashed engine left behind, then exit: 0 "
                       "when none is left, 1 when some could not be removed (they stay recorded for the "
                       "next cleanup), 3 when a running engine owns the routing (nothing is touched). "
                       "The network lock and its record stay.")};
    QCommandLineOption intentFile{
        QStringLiteral("intent-file"),
        QStringLiteral("The network lock's record, kept until the lock is released (default: %1 in the "
                       "state folder).")
            .arg(QLatin1StringView(netlock::kIntentFileName)),
        QStringLiteral("path")};
    QCommandLineOption restoreLock{
        QStringLiteral("restore-lock"),
        QStringLiteral("When the network lock's record is there, put the lock in place (no line let "
                       "through) and exit 0; without a record do nothing and exit 0; exit 1 on a failure.")};
    QCommandLineOption releaseLock{
        QStringLiteral("release-lock"),
        QStringLiteral("Remove the network lock and its record, then exit: 0 when both are gone, 1 "
                       "otherwise.")};
};

void describe(QCommandLineParser& parser, const OptionSet& options) {
    parser.setApplicationDescription(
        QStringLiteral("The tunnel engine behind the channel \"s5_plugin\". Only root may use it unless "
                       "--allow-uid or --allow-gid names who else may."));
    parser.addOptions({options.socket, options.allowUid, options.allowGid, options.allowGroup,
                       options.stateDir, options.lockDir, options.cleanup, options.intentFile,
                       options.restoreLock, options.releaseLock});
    parser.addHelpOption();
}

// Takes plain decimal numbers from 0 to 4294967294. The check on the first character turns away a
// leading sign or space, which the number conversion alone may let through; "4294967295" converts
// but is refused.
std::optional<quint32> readId(const QString& text) {
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    // (uid_t)-1 means "no id" to the kernel.
    if (!ok || text.isEmpty() || !text.front().isDigit() || value >= 0xffffffffULL)
        return std::nullopt;
    return quint32(value);
}

// Yields nullopt both for an unknown name and for a lookup that failed, since found stays null in
// either case.
std::optional<gid_t> groupId(const QString& name) {
    const QByteArray nativeName = name.toLocal8Bit();
    // Only a first guess: sysconf gives -1 when the system states no size, and 16384 bytes are
    // used then.
    long size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    group entry{};
    group* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup is repeated. From
    // 16384 bytes it can grow eight times to 4 MiB; if that is still too small, the loop ends
    // instead of growing without bound.
    while (::getgrnam_r(nativeName.constData(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 22))
        buffer.resize(buffer.size() * 2);
    if (!found)
        return std::nullopt;
    return found->gr_gid;
}

} // namespace

EngineOptionsRead readEngineOptions(const QStringList& arguments) {
    const OptionSet options;
    QCommandLineParser parser;
    describe(parser, options);
    EngineOptionsRead read;
    // parse() only reports failure, whereas process() would print and exit by itself; here that
    // decision stays with the caller.
    if (!parser.parse(arguments)) {
        read.error = parser.errorText();
        return read;
    }
    // Comes before the checks of the values, so --help wins over a relative --socket path, but an
    // unknown option has already been reported as an error.
    if (parser.isSet(QStringLiteral("help"))) {
        read.help = true;
        return read;
    }
    if (!parser.positionalArguments().isEmpty()) {
        read.error = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return read;
    }
    read.options.socketPath = parser.value(options.socket);
    if (!read.options.socketPath.startsWith(u'/')) {
        read.error = QStringLiteral("--socket needs an absolute path");
        return read;
    }
    // Without the option, uid keeps the value PeerPolicy starts with. When it is given, a bad
    // number stops the reading, so a mistyped id is never mistaken for an absent one.
    if (parser.isSet(options.allowUid)) {
        read.options.allowed.uid = readId(parser.value(options.allowUid));
        if (!read.options.allowed.uid) {
            read.error = QStringLiteral("--allow-uid needs a numeric user id");
            return read;
        }
    }
    // Both options fill allowed.gid, so without this check the group name would silently replace
    // the number.
    if (parser.isSet(options.allowGid) && parser.isSet(options.allowGroup)) {
        read.error = QStringLiteral("--allow-gid and --allow-group name the same thing; give one");
        return read;
    }
    if (parser.isSet(options.allowGid)) {
        read.options.allowed.gid = readId(parser.value(options.allowGid));
        if (!read.options.allowed.gid) {
            read.error = QStringLiteral("--allow-gid needs a numeric group id");
            return read;
        }
    }
    if (parser.isSet(options.allowGroup)) {
        read.options.allowed.gid = groupId(parser.value(options.allowGroup));
        if (!read.options.allowed.gid) {
            read.error =
                QStringLiteral("--allow-group: there is no group %1").arg(parser.value(options.allowGroup));
            return read;
        }
    }
    read.options.stateDir = parser.value(options.stateDir);
    if (!read.options.stateDir.startsWith(u'/')) {
        read.error = QStringLiteral("--state-dir needs an absolute path");
        return read;
    }
    read.options.lockDir = parser.value(options.lockDir);
    if (!read.options.lockDir.startsWith(u'/')) {
        read.error = QStringLiteral("--lock-dir needs an absolute path");
        return read;
    }
    // The default is built from stateDir, so this has to follow the reading and checking of that
    // path: --state-dir /run/x puts the record directly inside /run/x. The option carries no
    // default of its own because it depends on another option.
    read.options.intentFile =
        parser.isSet(options.intentFile)
            ? parser.value(options.intentFile)
            : read.options.stateDir + u'/' + QLatin1StringView(netlock::kIntentFileName);
    // An empty value given explicitly fails here too, as it does not start with a slash. A
    // trailing slash would name a folder, not a file.
    if (!read.options.intentFile.startsWith(u'/') || read.options.intentFile.endsWith(u'/')) {
        read.error = QStringLiteral("--intent-file needs an absolute path to a file");
        return read;
    }
    read.options.cleanup = parser.isSet(options.cleanup);
    read.options.restoreLock = parser.isSet(options.restoreLock);
    read.options.releaseLock = parser.isSet(options.releaseLock);
    // Each flag counts as 0 or 1: none set gives 0, an ordinary run, and --cleanup with
    // --restore-lock gives 2 and is refused.
    if (int(read.options.cleanup) + int(read.options.restoreLock) + int(read.options.releaseLock) > 1) {
        read.error =
            QStringLiteral("--cleanup, --restore-lock and --release-lock are separate actions; give one");
        return read;
    }
    return read;
}

QString engineUsage() {
    const OptionSet options;
    QCommandLineParser parser;
    describe(parser, options);
    return parser.helpText();
}
