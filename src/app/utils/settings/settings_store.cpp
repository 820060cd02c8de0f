/*
 * Holds the settings map in memory and hands snapshots of it to a single file worker. open loads
 * the files and merges in the keys written meanwhile. After that, write changes the map and calls
 * requestFlush, which queues startFlush on the event loop; startFlush serializes the map and
 * runFlush saves it and emits flushFinished. The request flag and the running count together tell
 * whenFlushed whether a save is still pending.
 */
#include "utils/settings/settings_store.h"

#include "next_emission.h"
#include "utils/async.h"
#include "utils/commons.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QJsonDocument>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

SettingsStore::SettingsStore(QObject* parent) : QObject(parent) {
    // One worker: the file writes run one at a time, in the order they were asked for.
    fileWorker_.setMaxThreadCount(1);
    fileWorker_.setObjectName(QStringLiteral("SettingsStore file worker"));
}

SettingsStore::~SettingsStore() {
    // Saves already handed to the worker finish before the members they run on are destroyed.
    fileWorker_.waitForDone();
}

SettingsStore& SettingsStore::global() {
    static SettingsStore instance;
    return instance;
}

QCoro::Task<> SettingsStore::open(QString containerName, QString folder) {
    // A second call while the first is still loading completes at once, before the map is ready.
    if (isOpen_ || isOpening_)
        co_return;
    isOpening_ = true;
    paths_ = settings_files::pathsFor(folder, containerName);
    // The store may be destroyed while the worker runs, so no member is touched after the await
    // until self is checked.
    QPointer<SettingsStore> self(this);
    const settings_files::LoadedStore loaded =
        co_await QtConcurrent::run(&fileWorker_, settings_files::load, paths_);
    if (!self)
        co_return;
    for (const QString& report : loaded.debugReports)
        commons::log.debug(report);
    for (const QString& error : loaded.errors)
        commons::log.error(error);

    // With a=1 and b=1 in the file and a=2 written before loading ended, the map becomes a=2, b=1.
    QJsonObject values = loaded.values;
    for (const QString& key : std::as_const(writtenBeforeOpen_))
        values.insert(key, values_.value(key));
    values_ = std::move(values);
    const bool mustWrite = loaded.needsRewrite || !writtenBeforeOpen_.isEmpty();
    writtenBeforeOpen_.clear();
    isOpening_ = false;
    isOpen_ = true;
    if (mustWrite)
        requestFlush();
}

QJsonValue SettingsStore::read(const QString& key) const {
    return values_.value(key);
}

void SettingsStore::write(const QString& key, const QJsonValue& value) {
    values_.insert(key, value);
    if (!isOpen_)
        writtenBeforeOpen_.insert(key);
    // Emitted after the map has changed, so a directly connected slot that reads the key gets the
    // new value.
    Q_EMIT changed(key);
    // Before open() the file's content is not known yet: saving now would overwrite it.
    if (isOpen_)
        requestFlush();
}

void SettingsStore::requestFlush() {
    // Several writes before startFlush runs share one flush, whose snapshot holds them all.
    if (isFlushRequested_)
        return;
    isFlushRequested_ = true;
    QMetaObject::invokeMethod(this, &SettingsStore::startFlush, Qt::QueuedConnection);
}

void SettingsStore::startFlush() {
    // The flag drops and the count rises in the same call, leaving no gap in which whenFlushed
    // would see nothing pending. Writes during the save request a further flush.
    isFlushRequested_ = false;
    ++runningFlushes_;
    startDetached(runFlush(QJsonDocument(values_).toJson(QJsonDocument::Compact)));
}

QCoro::Task<> SettingsStore::runFlush(QByteArray json) {
    QPointer<SettingsStore> self(this);
    const settings_files::SaveResult result =
        co_await QtConcurrent::run(&fileWorker_, settings_files::save, paths_, std::move(json));
    // A failed flush is not the writer's business: memory keeps the values and the next flush retries.
    for (const QString& error : result.errors)
        commons::log.error(error);
    if (!self)
        co_return;
    // Lowered before the signal, because whenFlushed wakes on it and tests the count again.
    --runningFlushes_;
    Q_EMIT flushFinished(result.saved);
}

QCoro::Task<> SettingsStore::whenFlushed() {
    QPointer<SettingsStore> self(this);
    while (self && (isFlushRequested_ || runningFlushes_ > 0))
        co_await nextEmission(this, &SettingsStore::flushFinished);
}
