#include "await_task.h"
#include "models/line/db/line_store_error.h"
#include "services/line_manage_service.h"
#include "store_file_access.h"
#include "test_support.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

LineGroup newGroup(const QString& name, const QStringList& features) {
    LineGroup group(name, 1700000000000);
    for (const QString& feature : features)
        group.lines.append(Line(group.header, QStringLiteral("10.0.0.1"), 1080, QStringLiteral("user"),
                                QStringLiteral("pass"), feature, 0, QString(), QString(), 0, false, false));
    return group;
}

} // namespace

// A merge moves lines from their groups into a new one. Done in steps, a failure between them leaves
// the lines in both the new group and the old ones (or the new group beside old groups that kept
// everything); done as one transaction, it either happens whole or not at all.
class LineMergeTransactionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    PlainProtection protection_;
    std::unique_ptr<LineManageService> service_;

    LineManageService& service() { return *service_; }

    LineId idOf(const QString& groupName, const QString& feature) {
        for (const LineGroup& group : service().lineGroups())
            if (group.name() == groupName)
                for (const Line& line : group.lines)
                    if (line.feature == feature)
                        return line.groupLineId();
        qFatal("no line %s in %s", qPrintable(feature), qPrintable(groupName));
    }

    // Every group with its lines, and every link and record, as the file holds them.
    QStringList storedState() {
        QStringList state;
        onStoreFile(storeFile(), [&state](QSqlDatabase& database) {
            QSqlQuery groups(
                QStringLiteral("SELECT name, group_concat(feature, ',') FROM (SELECT g.id, g.name, "
                               "l.feature FROM LineGroupDb g "
                               "LEFT JOIN LineGroupDb_lines gl ON gl.groupId = g.id "
                               "LEFT JOIN LineDb l ON l.id = gl.lineId ORDER BY g.id, l.feature) "
                               "GROUP BY id ORDER BY id"),
                database);
            while (groups.next())
                state << groups.value(0).toString() + QStringLiteral(": ") + groups.value(1).toString();
            QSqlQuery lines(
                QStringLiteral("SELECT group_concat(feature, ',') FROM (SELECT feature FROM LineDb "
                               "ORDER BY feature)"),
                database);
            if (lines.next())
                state << QStringLiteral("records: ") + lines.value(0).toString();
        });
        return state;
    }

    // Runs SQL on the store's file from beside the service, as another program might.
    void runOnFile(const QString& sql) {
        onStoreFile(storeFile(), [&sql](QSqlDatabase& database) {
            QSqlQuery query(database);
            QVERIFY2(query.exec(sql), qPrintable(query.lastError().text()));
        });
    }

    QString storeFile() const { return folder_->filePath(QStringLiteral("line_manage.sqlite")); }

private Q_SLOTS:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        service_ = std::make_unique<LineManageService>(protection_, nullptr);
        awaitTask(service().init(folder_->path()));
        // F3 is in both groups; Line2 is emptied by the merge below and so deleted.
        awaitTask(service().saveOrUpdateLineGroup(newGroup(QStringLiteral("Line1"), {"F1", "F2", "F3"})));
        awaitTask(service().saveOrUpdateLineGroup(newGroup(QStringLiteral("Line2"), {"F3", "F4"})));
    }

    void cleanup() {
        service_.reset();
        folder_.reset();
    }

    // Each write of the merge fails in turn, by a trigger of the file that refuses it: whichever fails,
    // the file is left exactly as before, and the list still shows it.
    void aFailedWriteLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("refusedWrite");
        QTest::newRow("making the new group") << "BEFORE INSERT ON LineGroupDb";
        QTest::newRow("linking a line to it") << "BEFORE INSERT ON LineGroupDb_lines";
        QTest::newRow("unlinking from an old group") << "BEFORE DELETE ON LineGroupDb_lines";
        // The last write of all, after the lines have left Line1 and Line2 both.
        QTest::newRow("deleting the emptied group") << "BEFORE DELETE ON LineGroupDb";
    }

    void aFailedWriteLeavesEverythingAsItWas() {
        QFETCH(QString, refusedWrite);
        const QStringList before = storedState();
        QCOMPARE(before, (QStringList{"Line1: F1,F2,F3", "Line2: F3,F4", "records: F1,F2,F3,F4"}));
        const QList<LineId> picked{idOf("Line1", "F2"), idOf("Line1", "F3"), idOf("Line2", "F3"),
                                   idOf("Line2", "F4")};
        runOnFile(QStringLiteral("CREATE TRIGGER refuse %1 BEGIN SELECT RAISE(ABORT, 'disk gave up'); END")
                      .arg(refusedWrite));

        QVERIFY_THROWS_EXCEPTION(
            LineStoreError, awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("Merged"), picked)));

        QCOMPARE(storedState(), before);
        awaitTask(service().refreshLineGroups());
        QCOMPARE(service().lineGroups().size(), 2);

        // Once the file takes writes again, the same merge goes through whole.
        runOnFile(QStringLiteral("DROP TRIGGER refuse"));
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("Merged"), picked));
        QCOMPARE(storedState(), (QStringList{"Line1: F1", "Merged: F2,F3,F4", "records: F1,F2,F3,F4"}));
    }
};

VELMO_TEST_MAIN(LineMergeTransactionTest, QCoreApplication)
#include "line_merge_transaction_test.moc"
