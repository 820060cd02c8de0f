/*
 * Keeps the engine's undo entries on disk as JSON, one file per network namespace and slot, and
 * prepares the private folder they live in. Writing replaces the whole file. Reading checks the
 * file's type, owner, mode and size before parsing it, and accepts an entry only if isEngineUndo()
 * or rebuildUndoArguments() recognizes it as a change of the engine's own. Failures are reported
 * as text, with an empty string for success.
 */
#include "routing_state_file.h"

#include "routing_constants.h"
#include "routing_undo_record.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace routing {

namespace {

constexpr qint64 maxStateBytes = 1 << 20;

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString prepareEngineFolder(const QString& stateDir) {
    const QByteArray path = QFile::encodeName(stateDir);
    struct stat info {};
    // lstat() looks at a symlink itself, so a link to a folder fails the S_ISDIR check below
    // instead of being followed.
    if (::lstat(path.constData(), &info) != 0) {
        if (errno != ENOENT)
            return QStringLiteral("cannot inspect %1: %2").arg(stateDir, systemError());
        if (!QDir().mkpath(QFileInfo(stateDir).absolutePath()))
            return QStringLiteral("cannot create the folder above %1").arg(stateDir);
        // EEXIST is no failure here: another process may have made the folder since the first
        // look. The second lstat() then fetches what is really there for the checks below.
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot create %1: %2").arg(stateDir, systemError());
        if (::lstat(path.constData(), &info) != 0)
            return QStringLiteral("cannot inspect %1: %2").arg(stateDir, systemError());
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return QStringLiteral("%1 is not a folder of this user; not using it").arg(stateDir);
    // The mask 07777 makes the set-id and sticky bits count too: 0755 and 01700 are both brought
    // to 0700.
    if ((info.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("cannot restrict %1: %2").arg(stateDir, systemError());
    return {};
}

namespace {

QJsonObject toJson(const RoutingUndo& undo) {
    if (undo.kind == RoutingUndo::Kind::Sysctl)
        return {{"sysctl", undo.sysctlPath}, {"old", undo.oldValue}};
    return {{"program", programName(undo.program)},
            {"arguments", QJsonArray::fromStringList(undo.arguments)}};
}

// An entry of the file as one of the two fixed records: {"sysctl", "old"} or {"program", "arguments"},
// nothing more; the command's arguments are rebuilt from what they say, not taken as they stand.
std::optional<RoutingUndo> fromJson(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    RoutingUndo undo;
    if (object.contains(QLatin1StringView("sysctl"))) {
        const QJsonValue path = object.value(QLatin1StringView("sysctl"));
        const QJsonValue old = object.value(QLatin1StringView("old"));
        // Exactly two members, both strings, leave no room for an extra key: a third makes the
        // size 3 and the entry is refused.
        if (object.size() != 2 || !path.isString() || !old.isString())
            return std::nullopt;
        undo.kind = RoutingUndo::Kind::Sysctl;
        undo.sysctlPath = path.toString();
        undo.oldValue = old.toString();
        return isEngineUndo(undo) ? std::optional(undo) : std::nullopt;
    }
    const QJsonValue program = object.value(QLatin1StringView("program"));
    const QJsonValue arguments = object.value(QLatin1StringView("arguments"));
    if (object.size() != 2 || !arguments.isArray())
        return std::nullopt;
    if (program == QJsonValue(QStringLiteral("ip")))
        undo.program = SystemProgram::Ip;
    else if (program == QJsonValue(QStringLiteral("nft")))
        undo.program = SystemProgram::Nft;
    else
        return std::nullopt;
    QStringList written;
    for (const QJsonValue& argument : arguments.toArray()) {
        if (!argument.isString())
            return std::nullopt;
        written.append(argument.toString());
    }
    const std::optional<QStringList> rebuilt = rebuildUndoArguments(undo.program, written);
    if (!rebuilt)
        return std::nullopt;
    undo.arguments = *rebuilt;
    return undo;
}

// One to ten ASCII digits: "0" and "1" pass, while "", "-1" and a "1" followed by a newline do
// not, so an old value has to be recorded without its line end.
bool isDigits(const QString& text) {
    if (text.isEmpty() || text.size() > 10)
        return false;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
    }
    return true;
}

} // namespace

quint64 networkNamespaceId() {
    struct stat info {};
    if (::stat("/proc/self/ns/net", &info) != 0)
        return 0;
    return quint64(info.st_ino);
}

bool isEngineUndo(const RoutingUndo& undo) {
    switch (undo.kind) {
    case RoutingUndo::Kind::Sysctl:
        return undo.sysctlPath == kSrcValidMarkSysctl && isDigits(undo.oldValue);
    case RoutingUndo::Kind::Command:
        // An optional without a value equals no list, so arguments that cannot be rebuilt give
        // false, as do those that come out differently.
        return rebuildUndoArguments(undo.program, undo.arguments) == undo.arguments;
    }
    return false;
}

// slot must lie between 0 and kRoutingSlotCount - 1, because it indexes kRoutingSlots directly.
QString routingStatePath(const QString& stateDir, int slot) {
    return QDir(stateDir).filePath(QStringLiteral("routing-netns-%1%2.json")
                                       .arg(networkNamespaceId())
                                       .arg(kRoutingSlots[slot].stateFileSuffix));
}

QString writeRoutingState(const QString& stateDir, int slot, const QList<RoutingUndo>& undos) {
    if (const QString error = prepareEngineFolder(stateDir); !error.isEmpty())
        return error;
    QJsonArray entries;
    for (const RoutingUndo& undo : undos)
        entries.append(toJson(undo));
    // QSaveFile writes to a temporary file and renames it over the old one in commit(). Until then
    // the previous record stays as it was, so a crash halfway still leaves a complete list. A
    // failed write() needs no check of its own because commit() then fails too.
    QSaveFile file(routingStatePath(stateDir, slot));
    if (!file.open(QIODevice::WriteOnly))
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(QJsonDocument(QJsonObject{{"undo", entries}}).toJson());
    if (!file.commit())
        return QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
    return {};
}

RoutingStateRead readRoutingState(const QString& stateDir, int slot) {
    const QString path = routingStatePath(stateDir, slot);
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    // Only ENOENT means that nothing was recorded. Any other failure has to reach the caller as an
    // error, or existing leftovers would pass for none.
    if (::lstat(nativePath.constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return {{}, QStringLiteral("cannot inspect %1: %2").arg(path, systemError())};
    }
    // 0022 covers the write bits of group and others: 0600 and 0644 pass, while 0664 leaves 0020
    // and is refused. The size limit equals that of the read below.
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0022) != 0 ||
        info.st_size > maxStateBytes)
        return {{}, QStringLiteral("%1 is not a state file of this engine; ignoring it").arg(path)};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maxStateBytes), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return {{}, QStringLiteral("%1 is damaged: %2").arg(path, parseError.errorString())};
    RoutingStateRead read;
    // A refused entry does not end the loop: the good ones around it are still returned, so undos
    // and error can both be filled.
    for (const QJsonValue& entry : document.object().value(QLatin1StringView("undo")).toArray()) {
        if (const std::optional<RoutingUndo> undo = fromJson(entry))
            read.undos.append(*undo);
        else
            read.error = QStringLiteral("%1 holds entries the engine does not make; skipped them").arg(path);
    }
    return read;
}

QString removeRoutingState(const QString& stateDir, int slot) {
    const QString path = routingStatePath(stateDir, slot);
    // A record that is already gone counts as removed, so the call can be repeated.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("cannot remove %1: %2").arg(path, systemError());
    return {};
}

} // namespace routing
