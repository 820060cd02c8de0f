/*
 * Loads and saves the settings object across a main file, a backup and a copy of the last damaged
 * file. load takes the main file when it decodes; otherwise it sets the readable bytes aside and
 * tries the backup, ending with an empty map if that fails too. Nothing is logged or thrown here
 * for a failed file operation: reports and errors travel back in the result structs for the caller
 * to handle.
 */
#include "utils/settings/settings_files.h"

#include "utils/strict_utf8.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSaveFile>

#include <optional>

namespace settings_files {
namespace {

const QString kCorruptedReport = QStringLiteral("Corrupted box, recovering backup file");
const QString kUnrecoverableReport = QStringLiteral("Can not recover Corrupted box");

std::optional<QJsonObject> decodeObject(const QByteArray& bytes) {
    // The decoded text is discarded; this check makes malformed UTF-8 count as damage before the
    // parser sees it.
    if (!decodeStrictUtf8(bytes))
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Valid JSON with another top level, such as [1], is refused too, because the store is a map
    // of keys.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

struct FileContent {
    QByteArray bytes;
    bool readable = true; // a missing file reads as empty
};

FileContent readFile(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return {};
    // Existing but unopenable is kept apart from empty, so that load goes into recovery instead of
    // starting a fresh store.
    if (!file.open(QIODevice::ReadOnly))
        return {{}, false};
    FileContent content{file.readAll(), true};
    // readAll cannot report a failure itself; a read that broke off shows only in the file's error
    // state.
    content.readable = file.error() == QFileDevice::NoError;
    return content;
}

// QSaveFile writes to a temporary file and puts it in place on commit, so a short write or failed
// commit leaves the old content at path. The error is appended to errors, which may already hold
// others.
bool replaceFile(const QString& path, const QByteArray& bytes, QStringList& errors) {
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    errors << QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    file.cancelWriting();
    return false;
}

// The backup as the recovery reads it: trimmed text; empty text or JSON null mean an empty store.
std::optional<QJsonObject> readBackup(const QString& path) {
    const FileContent content = readFile(path);
    if (!content.readable)
        return std::nullopt;
    const std::optional<QString> text = decodeStrictUtf8(content.bytes);
    if (!text)
        return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed == QLatin1String("null"))
        return QJsonObject();
    return decodeObject(trimmed.toUtf8());
}

} // namespace

StorePaths pathsFor(const QString& folder, const QString& containerName) {
    const QDir dir(folder);
    return {
        folder,
        dir.filePath(containerName + QStringLiteral(".gs")),
        dir.filePath(containerName + QStringLiteral(".bak")),
        dir.filePath(containerName + QStringLiteral(".gs.corrupt")),
    };
}

LoadedStore load(const StorePaths& paths) {
    LoadedStore loaded;
    QDir().mkpath(paths.folder);
    const FileContent file = readFile(paths.file);
    // A missing or empty main file means a new store: the backup is not consulted and no damage is
    // reported.
    if (file.readable && file.bytes.isEmpty()) {
        loaded.needsRewrite = true;
        return loaded;
    }
    if (file.readable) {
        if (std::optional<QJsonObject> values = decodeObject(file.bytes)) {
            loaded.values = std::move(*values);
            return loaded;
        }
    }

    loaded.debugReports << kCorruptedReport;
    loaded.needsRewrite = true;
    // The recovery overwrites the file at once; whatever the user had in it stays readable here.
    if (file.readable)
        replaceFile(paths.damagedCopy, file.bytes, loaded.errors);
    // A missing or empty backup yields an empty map without the second report; only an unreadable
    // or undecodable one adds it.
    if (std::optional<QJsonObject> values = readBackup(paths.backup)) {
        loaded.values = std::move(*values);
    } else {
        loaded.debugReports << kUnrecoverableReport;
    }
    return loaded;
}

SaveResult save(const StorePaths& paths, const QByteArray& json) {
    SaveResult result;
    // saved speaks for the main file alone; a failed backup shows up only in errors.
    result.saved = replaceFile(paths.file, json, result.errors);
    if (result.saved)
        replaceFile(paths.backup, json, result.errors);
    return result;
}

} // namespace settings_files
