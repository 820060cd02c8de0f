#include "models/line/db/line_store.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <optional>
#include <stdexcept>

const QString LineStore::kName = QStringLiteral("line_manage");

namespace {

std::atomic<int> connectionCounter = 0;

// Ids use AUTOINCREMENT: they only ever grow and a deleted id is never handed out again, so "the
// newest group" is the highest id and a new group's name number never repeats an old one.
// The link table's foreign keys take the links with any deleted group or line.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS LineGroupDb ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " createTime INTEGER NOT NULL,"
    " name TEXT NOT NULL DEFAULT '')",
    "CREATE TABLE IF NOT EXISTS LineDb ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " address TEXT NOT NULL DEFAULT '',"
    " delay INTEGER,"
    " endTime INTEGER NOT NULL,"
    " feature TEXT NOT NULL,"
    " invalid INTEGER NOT NULL DEFAULT 0,"
    " ip TEXT NOT NULL,"
    " ipKind INTEGER NOT NULL,"
    " locationCode TEXT NOT NULL DEFAULT '',"
    " password TEXT NOT NULL,"
    " port INTEGER NOT NULL,"
    " username TEXT NOT NULL)",
    // BINARY collation: fingerprints that differ only in case are different lines.
    "CREATE UNIQUE INDEX IF NOT EXISTS LineDb_feature ON LineDb (feature COLLATE BINARY)",
    "CREATE TABLE IF NOT EXISTS LineGroupDb_lines ("
    " groupId INTEGER NOT NULL REFERENCES LineGroupDb (id) ON DELETE CASCADE,"
    " lineId INTEGER NOT NULL REFERENCES LineDb (id) ON DELETE CASCADE,"
    " PRIMARY KEY (groupId, lineId)) WITHOUT ROWID",
    // The back-link (which groups link a line) and the cascade from LineDb both look up by line.
    "CREATE INDEX IF NOT EXISTS LineGroupDb_lines_lineId ON LineGroupDb_lines (lineId)",
    "PRAGMA user_version = 1",
};

} // namespace

struct LineStore::Worker {
    QString connectionName;
    std::optional<LineStoreTransaction> transaction;

    void open(const QString& filePath) {
        if (!QDir().mkpath(QFileInfo(filePath).path()))
            throw LineStoreError(
                QStringLiteral("The folder of the line store %1 cannot be created").arg(filePath));
        connectionName = QStringLiteral("%1-%2").arg(kName).arg(connectionCounter++);
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        database.setDatabaseName(filePath);
        if (!database.open())
            throw LineStoreError(QStringLiteral("The line store %1 cannot be opened: %2")
                                     .arg(filePath, database.lastError().text()));
        transaction.emplace(database);
        // WAL: a commit appends to the log, so a crash at any moment leaves the last committed state.
        // synchronous=FULL syncs the log at each commit, so a commit the user saw also survives a
        // power cut; commits come at human pace (an import, a rename, one per probed line), so the
        // extra sync is not felt.
        transaction->execute(QStringLiteral("PRAGMA foreign_keys = ON"));
        transaction->execute(QStringLiteral("PRAGMA journal_mode = WAL"));
        transaction->execute(QStringLiteral("PRAGMA synchronous = FULL"));
        transaction->execute(QStringLiteral("PRAGMA busy_timeout = 5000"));
        QSqlQuery check(database);
        if (!check.exec(QStringLiteral("PRAGMA foreign_keys")) || !check.next() ||
            check.value(0).toInt() != 1)
            throw LineStoreError(QStringLiteral("The line store %1 cannot enforce its links").arg(filePath));
        check.finish();
        runInTransaction(Mode::Write, [](LineStoreTransaction& schema) {
            for (const char* statement : kSchema)
                schema.execute(QString::fromUtf8(statement));
        });
    }

    void close() {
        transaction.reset();
        if (connectionName.isEmpty())
            return;
        QSqlDatabase::database(connectionName, false).close();
        QSqlDatabase::removeDatabase(connectionName);
    }

    void runInTransaction(Mode mode, const std::function<void(LineStoreTransaction&)>& steps) {
        if (!transaction)
            throw LineStoreError(QStringLiteral("The line store is not open"));
        // IMMEDIATE takes the write lock up front, so a write never fails half-way for want of it.
        transaction->execute(mode == Mode::Write ? QStringLiteral("BEGIN IMMEDIATE")
                                                 : QStringLiteral("BEGIN"));
        try {
            steps(*transaction);
            transaction->execute(QStringLiteral("COMMIT"));
        } catch (...) {
            try {
                transaction->execute(QStringLiteral("ROLLBACK"));
            } catch (const LineStoreError&) {
                // A failed COMMIT may have ended the transaction already; the first error is the one to
                // report.
            }
            throw;
        }
    }
};

LineStore::LineStore(QString filePath)
    : filePath_(std::move(filePath)), thread_(new QThread), context_(new QObject),
      worker_(std::make_shared<Worker>()) {
    thread_->setObjectName(QStringLiteral("LineStore"));
    context_->moveToThread(thread_);
    thread_->start();
}

LineStore::~LineStore() {
    // Queued behind every job already submitted, so they all run before the connection closes.
    QMetaObject::invokeMethod(
        context_,
        [worker = worker_, thread = thread_] {
            worker->close();
            thread->quit();
        },
        Qt::QueuedConnection);
    thread_->wait();
    delete context_;
    delete thread_;
}

QCoro::Task<std::unique_ptr<LineStore>> LineStore::open(QString folder) {
    std::unique_ptr<LineStore> store(new LineStore(QDir(folder).filePath(kName + QStringLiteral(".sqlite"))));
    QFuture<bool> opened = store->submit<bool>([](LineStoreTransaction&) { return true; }, Mode::Open);
    co_await opened;
    co_return store;
}

void LineStore::post(std::function<void(LineStoreTransaction&)> steps,
                     std::function<void(std::exception_ptr)> finished, Mode mode) {
    if (QThread::currentThread() == thread_)
        throw std::logic_error("A line store transaction was started from inside another one");
    QMetaObject::invokeMethod(
        context_,
        [worker = worker_, filePath = filePath_, steps = std::move(steps), finished = std::move(finished),
         mode] {
            std::exception_ptr error;
            try {
                if (mode == Mode::Open)
                    worker->open(filePath);
                worker->runInTransaction(mode == Mode::Write ? Mode::Write : Mode::Read, steps);
            } catch (...) {
                error = std::current_exception();
            }
            finished(error);
        },
        Qt::QueuedConnection);
}
