#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The files behind the settings store. Every function here blocks on the file system and runs on the
// store's file worker, never on the UI thread.
namespace settings_files {

struct StorePaths {
    QString folder;
    QString file;        // <container>.gs
    QString backup;      // <container>.bak
    QString damagedCopy; // <container>.gs.corrupt: the last damaged file, kept before recovery replaced it
};

StorePaths pathsFor(const QString& folder, const QString& containerName);

struct LoadedStore {
    QJsonObject values;
    // The file was missing, empty or damaged and must be written at once.
    bool needsRewrite = false;
    // Reports for the debug log, in the order they happened.
    QStringList debugReports;
    // Failures for the error log.
    QStringList errors;
};

// Reads the file, falling back to the backup when the file is damaged. Creates missing folders.
LoadedStore load(const StorePaths& paths);

struct SaveResult {
    bool saved = false; // the file now holds the bytes
    QStringList errors;
};

// Replaces the file, then the backup, each atomically: a crash leaves either the old or the new
// content, never a mix. The backup is not tried when the file could not be written.
SaveResult save(const StorePaths& paths, const QByteArray& json);

} // namespace settings_files
