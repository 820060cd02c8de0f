#pragma once

#include "platform/known_folders.h"
#include "utils/settings/settings_files.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

// The client's small key-value settings: a map in memory, mirrored to <container>.gs (and its backup
// <container>.bak) as one compact JSON object. Reads come from memory; writes change memory at once
// and are saved behind the caller's back, one file write for all writes of a turn of the event loop.
// Lives on the UI thread; the files are written by one worker thread, in the order of the writes.
class SettingsStore : public QObject {
    Q_OBJECT

public:
    explicit SettingsStore(QObject* parent = nullptr);
    ~SettingsStore() override;

    // The store of the process.
    static SettingsStore& global();

    // Reads <folder>/<container>.gs into memory, recovering from the backup when the file is damaged
    // (the damaged file is kept as <container>.gs.corrupt). Completes when the map is ready, also when
    // the folder cannot be used: the store then starts from what it could read and keeps new values in
    // memory. A second call does nothing.
    QCoro::Task<> open(QString containerName, QString folder = known_folders::documentsDir());
    bool isOpen() const { return isOpen_; }

    // The stored value, or undefined for a key never written. Memory only.
    QJsonValue read(const QString& key) const;
    // Memory at once; the file at the end of this turn of the event loop. A write before open() stays
    // in memory and wins over the file's value for that key.
    void write(const QString& key, const QJsonValue& value);

    // Completes when every flush requested so far has run (tests, orderly exit).
    QCoro::Task<> whenFlushed();

Q_SIGNALS:
    void changed(const QString& key);
    // After each flush: whether the file now holds the map as it was when the flush began.
    void flushFinished(bool saved);

private:
    void requestFlush();
    void startFlush();
    QCoro::Task<> runFlush(QByteArray json);

    QJsonObject values_;
    settings_files::StorePaths paths_;
    QThreadPool fileWorker_;
    bool isOpen_ = false;
    bool isOpening_ = false;
    bool isFlushRequested_ = false;
    int runningFlushes_ = 0;
    QSet<QString> writtenBeforeOpen_;
};
