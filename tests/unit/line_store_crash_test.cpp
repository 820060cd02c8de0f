/*
 * Starts a child process that writes to a line store, kills it at a random moment and checks what
 * is left on disk, round after round on the same folder. The child's output tells which
 * transaction was committed last and whether another had begun. The store is then opened again to
 * read the base group, closed, and looked at through a plain SQLite connection. A large
 * transaction must show up whole or not at all.
 */
#include "await_task.h"
#include "line_store_crash_payload.h"
#include "models/line/db/line_store.h"
#include "test_support.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace line_store_crash;

namespace {

// Counts for the group "big". With lines at 20000 and addresses at 1, every line carries the
// address of the same round; 2 addresses would mean that two rounds are mixed.
struct BigState {
    int groups = 0;
    int links = 0;
    int lines = 0;
    int addresses = 0;
    QString address;
    QString integrity;
};

// Read with a connection of the test's own once the store is closed again.
BigState inspect(const QString& path) {
    const QString name = QStringLiteral("inspect");
    BigState state;
    {
        // The inner block ends the life of the query and the database handle before
        // removeDatabase, which Qt requires: a connection still in use at that point gives a
        // warning and broken queries.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        database.setDatabaseName(path);
        database.open();
        QSqlQuery query(database);
        query.exec(QStringLiteral("PRAGMA integrity_check"));
        // SQLite answers with the single row "ok" when it finds no damage, otherwise with rows
        // describing it; the first row is enough for the failure message.
        state.integrity = query.next() ? query.value(0).toString() : QStringLiteral("no answer");
        query.exec(QStringLiteral("PRAGMA foreign_key_check"));
        if (query.next())
            state.integrity += QStringLiteral(", dangling links");
        // min(address) stands for the address of all lines once the distinct count is 1. Without
        // matching rows it is NULL, which becomes an empty string, and both counts are 0.
        query.exec(QStringLiteral("SELECT count(*), count(DISTINCT address), min(address) FROM LineDb "
                                  "WHERE feature LIKE 'big-%'"));
        query.next();
        state.lines = query.value(0).toInt();
        state.addresses = query.value(1).toInt();
        state.address = query.value(2).toString();
        query.exec(QStringLiteral("SELECT count(*) FROM LineGroupDb WHERE name = 'big'"));
        query.next();
        state.groups = query.value(0).toInt();
        query.exec(QStringLiteral("SELECT count(*) FROM LineGroupDb_lines gl JOIN LineGroupDb g ON g.id = "
                                  "gl.groupId WHERE g.name = 'big'"));
        query.next();
        state.links = query.value(0).toInt();
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

} // namespace

class LineStoreCrashTest : public QObject {
    Q_OBJECT

private slots:
    void killedTransactionLeavesAllOrNothing() {
        QTemporaryDir folder;
        QElapsedTimer budget;
        budget.start();
        int round = 0;
        int killedInFlight = 0;
        int commitsSeen = 0;
        // The folder outlives the loop, so each child opens what the previous kill left behind.
        // The time limit is checked only between rounds; a round that has begun runs to its end.
        for (; round < 12 && budget.elapsed() < 150000; ++round) {
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(LINE_STORE_CRASH_CHILD), {folder.path()});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            const qint64 pid = child.processId();
            QByteArray said;
            // Output may arrive in pieces, so it is gathered until the whole line is there. By
            // then the base group is committed and the first large write is about to start.
            while (!said.contains("begin 1\n")) {
                QVERIFY2(child.waitForReadyRead(30000), "the child never got ready");
                said += child.readAllStandardOutput();
            }
            // Anywhere within the first few large transactions.
            QThread::msleep(QRandomGenerator::global()->bounded(20, 2500));
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
            // Fetches what the child said between the last read and the kill; without it the
            // commits of that time would go unnoticed.
            said += child.readAllStandardOutput();
            const QList<QByteArray> lines = said.trimmed().split('\n');
            // The prefix "committed " has 10 characters, so "committed 3" gives 3, and the last
            // such line wins. It stays 0 if the child was killed before its first commit was
            // reported.
            int lastCommitted = 0;
            for (const QByteArray& line : lines)
                if (line.startsWith("committed "))
                    lastCommitted = line.mid(10).toInt();
            commitsSeen += lastCommitted;
            if (lines.last().startsWith("begin"))
                ++killedInFlight;

            // The store opens again, and what was committed before the large transactions is intact.
            std::unique_ptr<LineStore> store = awaitTask(LineStore::open(folder.path()));
            const QList<LineDb> baseLines = awaitTask(store->read([](LineStoreTransaction& transaction) {
                for (LineGroupDb& group : transaction.allGroups())
                    if (group.name == baseGroupName())
                        return transaction.groupLines(group);
                return QList<LineDb>();
            }));
            // Closes the store before inspect() opens the file with its own connection.
            store.reset();
            const QString context =
                QStringLiteral("round %1 (child said: %2)").arg(round).arg(QString::fromUtf8(lines.last()));
            QVERIFY2(baseLines.size() == kBaseLines, qPrintable(context));
            for (const LineDb& line : baseLines) {
                // The number is taken from the feature, "base-42" giving 42, and the expected line
                // is built from it again. The id is copied over because the store assigned it.
                LineDb expected = baseLine(line.feature.mid(5).toInt());
                expected.id = line.id;
                QVERIFY2(line == expected, qPrintable(context));
            }
            // The large transaction: all of one round or nothing at all.
            const BigState big = inspect(folder.filePath(QStringLiteral("line_manage.sqlite")));
            QVERIFY2(big.integrity == QStringLiteral("ok"), qPrintable(context + ": " + big.integrity));
            QVERIFY2(big.groups <= 1, qPrintable(context));
            QVERIFY2(big.lines == 0 || big.lines == kBigLines, qPrintable(context));
            QVERIFY2(big.links == big.lines, qPrintable(context));
            QVERIFY2(big.addresses <= 1, qPrintable(context));
            // With no commit seen from this child, the stored address may still be that of an
            // earlier child with another pid, or be empty, so there is nothing to compare it with.
            // After "committed 3" both round 3 and round 4 are right: the kill can fall between
            // the commit and its report.
            if (lastCommitted > 0) {
                // At least the round the child saw committed, at most the one it was in when killed.
                QVERIFY2(big.address == roundAddress(pid, lastCommitted) ||
                             big.address == roundAddress(pid, lastCommitted + 1),
                         qPrintable(context + QStringLiteral(": stored ") + big.address));
            }
        }
        qInfo() << "rounds" << round << "killed inside a transaction" << killedInFlight << "commits seen"
                << commitsSeen;
        // These last two checks keep the test from passing without having tried anything: enough
        // rounds must have run, and at least one child must have died after a "begin" with no
        // "committed" behind it.
        QVERIFY2(round >= 4, "too few rounds ran in the time allowed");
        QVERIFY2(killedInFlight >= 1, "no kill landed inside a transaction");
    }
};

VELMO_TEST_MAIN(LineStoreCrashTest, QCoreApplication)
#include "line_store_crash_test.moc"
