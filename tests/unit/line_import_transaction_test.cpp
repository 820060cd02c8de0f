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

constexpr int kPasteSize = 2000;

// A line as an import makes it, its address told apart by the seller's kind of IP.
Line importedLine(const LineGroup& group, const QString& feature, qint64 ipKind) {
    return Line(group.header, QStringLiteral("10.0.0.1"), 1080, QStringLiteral("user"),
                QStringLiteral("pass"), feature, ipKind, QString(), QString(), 0, false, false);
}

LineGroup newGroup(const QString& name, const QStringList& features) {
    LineGroup group(name, 1700000000000);
    for (const QString& feature : features)
        group.lines.append(importedLine(group, feature, 0));
    return group;
}

QString pastedFeature(int i) {
    return QStringLiteral("P%1").arg(i, 4, 10, QLatin1Char('0'));
}

} // namespace

// An import of thousands of links is one write: it is stored whole or not at all, and what it stores is
// the paste in its order, each fingerprint once.
class LineImportTransactionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    PlainProtection protection_;
    std::unique_ptr<LineManageService> service_;

    LineManageService& service() { return *service_; }

    // The paste: kPasteSize fresh lines, the stored F2 among them, and every hundredth line pasted twice,
    // its second copy with other values.
    LineGroup paste() {
        LineGroup group(QStringLiteral("Line2"), 1700000000001);
        for (int i = 0; i < kPasteSize; ++i) {
            group.lines.append(importedLine(group, pastedFeature(i), 1));
            if (i == kPasteSize / 2)
                group.lines.append(importedLine(group, QStringLiteral("F2"), 1));
            if (i % 100 == 0 && i > 0)
                group.lines.append(importedLine(group, pastedFeature(i - 50), 2));
        }
        return group;
    }

    // Every group with its lines, and every record, as the file holds them.
    QStringList storedState() {
        QStringList state;
        onStoreFile(storeFile(), [&state](QSqlDatabase& database) {
            QSqlQuery groups(QStringLiteral("SELECT g.name, count(gl.lineId) FROM LineGroupDb g "
                                            "LEFT JOIN LineGroupDb_lines gl ON gl.groupId = g.id "
                                            "GROUP BY g.id ORDER BY g.id"),
                             database);
            while (groups.next())
                state << groups.value(0).toString() + QStringLiteral(": ") + groups.value(1).toString();
            QSqlQuery lines(QStringLiteral("SELECT count(*), group_concat(feature || '=' || ipKind, ',') "
                                           "FROM (SELECT feature, ipKind FROM LineDb ORDER BY feature)"),
                            database);
            if (lines.next())
                state << QStringLiteral("records %1: %2")
                             .arg(lines.value(0).toString(), lines.value(1).toString());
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
        awaitTask(service().saveOrUpdateLineGroup(newGroup(QStringLiteral("Line1"), {"F1", "F2"})));
    }

    void cleanup() {
        service_.reset();
        folder_.reset();
    }

    // Each kind of write of the import fails in turn, by a trigger of the file that refuses it; the
    // refused line is one deep inside the paste where a trigger can tell it, else the first. Whichever
    // fails, the file is left exactly as before and the list still shows it.
    void aFailedWriteLeavesEverythingAsItWas_data() {
        QTest::addColumn<QString>("refusedWrite");
        QTest::newRow("making the group") << "BEFORE INSERT ON LineGroupDb";
        QTest::newRow("storing a new line") << "BEFORE INSERT ON LineDb WHEN NEW.feature = 'P1500'";
        QTest::newRow("updating a stored line") << "BEFORE UPDATE ON LineDb WHEN NEW.feature = 'F2'";
        QTest::newRow("linking a line") << "BEFORE INSERT ON LineGroupDb_lines WHEN "
                                           "(SELECT feature FROM LineDb WHERE id = NEW.lineId) = 'P1999'";
    }

    void aFailedWriteLeavesEverythingAsItWas() {
        QFETCH(QString, refusedWrite);
        const QStringList before = storedState();
        QCOMPARE(before, (QStringList{"Line1: 2", "records 2: F1=0,F2=0"}));
        runOnFile(QStringLiteral("CREATE TRIGGER refuse %1 BEGIN SELECT RAISE(ABORT, 'disk gave up'); END")
                      .arg(refusedWrite));

        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(service().saveOrUpdateLineGroup(paste())));

        QCOMPARE(storedState(), before);
        QCOMPARE(service().lineGroups().size(), 1);

        // Once the file takes writes again, the same import goes through whole.
        runOnFile(QStringLiteral("DROP TRIGGER refuse"));
        awaitTask(service().saveOrUpdateLineGroup(paste()));
        const QStringList after = storedState();
        QCOMPARE(after.mid(0, 2), (QStringList{"Line1: 2", QStringLiteral("Line2: %1").arg(kPasteSize + 1)}));
        QVERIFY2(after.at(2).startsWith(QStringLiteral("records %1: F1=0,F2=1,").arg(kPasteSize + 2)),
                 qPrintable(after.at(2).left(80)));
    }

    // The group lists each fingerprint once, at its first place in the paste, with the values of its
    // last copy; a line stored before keeps its place ahead of the new ones and takes the new values.
    void largePasteKeepsItsOrderAndEachLineOnce() {
        awaitTask(service().saveOrUpdateLineGroup(paste()));

        const LineGroup& imported = service().lineGroups().first();
        QCOMPARE(imported.name(), QStringLiteral("Line2"));
        QStringList expected{QStringLiteral("F2=1")};
        for (int i = 0; i < kPasteSize; ++i) {
            // Pasted again 50 lines on, and there with kind 2.
            const bool pastedTwice = i % 100 == 50 && i + 50 < kPasteSize;
            expected << pastedFeature(i) + (pastedTwice ? QStringLiteral("=2") : QStringLiteral("=1"));
        }
        QStringList shown;
        for (const Line& line : imported.lines)
            shown << line.feature + QLatin1Char('=') + QString::number(line.ipKind);
        QCOMPARE(shown.size(), expected.size());
        QCOMPARE(shown, expected);
        // The other group shows the stored line's new values too.
        const LineGroup& older = service().lineGroups().last();
        QCOMPARE(older.lines.size(), 2);
        for (const Line& line : older.lines)
            QCOMPARE(line.ipKind, line.feature == QLatin1String("F2") ? 1 : 0);
    }
};

VELMO_TEST_MAIN(LineImportTransactionTest, QCoreApplication)
#include "line_import_transaction_test.moc"
