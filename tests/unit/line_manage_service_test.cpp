#include "await_task.h"
#include "models/line/db/line_store_error.h"
#include "models/line/line_group_list_model.h"
#include "models/line/line_list_model.h"
#include "services/line_manage_service.h"
#include "test_support.h"

#include <QAbstractItemModelTester>
#include <QCoroTask>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A line as an import makes it: nothing from the API yet, untested.
Line newLine(const std::shared_ptr<LineGroupHeader>& group, const QString& feature) {
    return Line(group, QStringLiteral("10.0.0.1"), 1080, QStringLiteral("user"), QStringLiteral("pass"),
                feature, 0, QString(), QString(), 0, false, false);
}

LineGroup newGroup(const QString& name, const QStringList& features) {
    LineGroup group(name, 1700000000000);
    for (const QString& feature : features)
        group.lines.append(newLine(group.header, feature));
    return group;
}

QStringList featuresOf(const QList<Line>& lines) {
    QStringList features;
    for (const Line& line : lines)
        features << line.feature;
    return features;
}

// Which line of which group, by the group's name and the line's feature.
using Pick = QPair<QString, QString>;
using Picks = QList<Pick>;

} // namespace

class LineManageServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<LineManageService> service_;

    LineManageService& service() { return *service_; }

    void import(const QString& name, const QStringList& features) {
        awaitTask(service().saveOrUpdateLineGroup(newGroup(name, features)));
    }
    const LineGroup& group(const QString& name) {
        for (const LineGroup& group : service().lineGroups())
            if (group.name() == name)
                return group;
        qFatal("no group %s", qPrintable(name));
    }
    QStringList groupNames() {
        QStringList names;
        for (const LineGroup& group : service().lineGroups())
            names << group.name();
        return names;
    }
    LineId idOf(const QString& groupName, const QString& feature) {
        for (const Line& line : group(groupName).lines)
            if (line.feature == feature)
                return line.groupLineId();
        qFatal("no line %s in %s", qPrintable(feature), qPrintable(groupName));
    }
    int storedLineCount() {
        const QString name = QStringLiteral("count");
        int count = -1;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(folder_->filePath(QStringLiteral("line_manage.sqlite")));
            database.open();
            QSqlQuery query(QStringLiteral("SELECT count(*) FROM LineDb"), database);
            if (query.next())
                count = query.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(name);
        return count;
    }

private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        service_ = std::make_unique<LineManageService>(nullptr);
        awaitTask(service().init(folder_->path()));
    }
    void cleanup() {
        service_.reset();
        folder_.reset();
    }

    void opensEmptyStoreInGivenFolder() {
        QVERIFY(service().lineGroups().isEmpty());
        QVERIFY(QFile::exists(folder_->filePath(QStringLiteral("line_manage.sqlite"))));
        QCOMPARE(service().lineGroupsModel()->rowCount(), 0);
    }

    void operationsBeforeOpeningHasFinishedWaitForIt() {
        LineManageService fresh(nullptr);
        QTemporaryDir folder;
        // Not awaited: the save below is queued while the store is still opening.
        QCoro::Task<> opening = fresh.init(folder.path());
        awaitTask(fresh.saveOrUpdateLineGroup(newGroup(QStringLiteral("Line1"), {"F1"})));
        awaitTask(std::move(opening));
        QCOMPARE(fresh.lineGroups().size(), 1);
        QCOMPARE(fresh.lineGroups()[0].lines.size(), 1);
    }

    void operationsFailWhenTheStoreCannotOpen() {
        LineManageService broken(nullptr);
        QTemporaryDir folder;
        QFile blocker(folder.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(broken.init(blocker.fileName())));
        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(broken.refreshLineGroups()));
        QVERIFY(broken.lineGroups().isEmpty());
    }

    void importOfStoredLinkListsItInBothGroupsWithOneRecord() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        QCOMPARE(groupNames(), (QStringList{"Line2", "Line1"}));
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F1", "F2"}));
        QCOMPARE(featuresOf(group("Line2").lines), (QStringList{"F2", "F3"}));
        QCOMPARE(storedLineCount(), 3);
        QCOMPARE(idOf("Line1", "F2").lineId, idOf("Line2", "F2").lineId);
        QCOMPARE(featuresOf(service().allLines()), (QStringList{"F2", "F3", "F1", "F2"}));
        QCOMPARE(featuresOf(service().uniqueLines()), (QStringList{"F2", "F3", "F1"}));
        // The first occurrence is the one kept: the copy in the newest group.
        QCOMPARE(service().uniqueLines()[0].group->name, QStringLiteral("Line2"));
    }

    void renamingStoresTheNameAndMovesNoLine() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        const QList<Line> before = service().allLines();
        LineGroup renamed = group("Line1");
        renamed.header->name = QStringLiteral("Office");
        awaitTask(service().saveOrUpdateLineGroup(renamed));
        QCOMPARE(groupNames(), (QStringList{"Line2", "Office"}));
        QCOMPARE(service().allLines(), before); // same ids in the same groups
        QCOMPARE(featuresOf(group("Office").lines), (QStringList{"F1", "F2"}));
        QCOMPARE(storedLineCount(), 3);
        QCOMPARE(group("Office").lines[0].group->name, QStringLiteral("Office"));
    }

    void updateLinesChangesTheLineInEveryGroupAndReorders() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2"});
        Line line = group("Line1").lines[1];
        QCOMPARE(line.feature, QStringLiteral("F2"));
        line.delay = 35;
        Line other = group("Line1").lines[0];
        other.delay = 200;
        awaitTask(service().updateLines({line, other}));
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F2", "F1"}));
        QCOMPARE(group("Line1").lines[0].delay, 35);
        QCOMPARE(group("Line2").lines[0].delay, 35);
    }

    void removing_data() {
        QTest::addColumn<Picks>("remove");
        QTest::addColumn<QStringList>("groupsAfter");
        QTest::addColumn<QStringList>("line1After");
        QTest::addColumn<QStringList>("line2After");
        QTest::addColumn<int>("recordsAfter");
        // Line1 holds F1, F2; Line2 holds F2, F3.
        QTest::newRow("every line of a group deletes the group and its only-here lines")
            << Picks{{"Line1", "F1"}, {"Line1", "F2"}} << QStringList{"Line2"} << QStringList()
            << QStringList{"F2", "F3"} << 2;
        QTest::newRow("a line also in another group stays there")
            << Picks{{"Line1", "F2"}} << QStringList{"Line2", "Line1"} << QStringList{"F1"}
            << QStringList{"F2", "F3"} << 3;
        QTest::newRow("a line taken from both its groups in one call is deleted")
            << Picks{{"Line2", "F2"}, {"Line1", "F2"}} << QStringList{"Line2", "Line1"} << QStringList{"F1"}
            << QStringList{"F3"} << 2;
        QTest::newRow("a line only in this group is deleted")
            << Picks{{"Line2", "F3"}} << QStringList{"Line2", "Line1"} << QStringList{"F1", "F2"}
            << QStringList{"F2"} << 2;
    }
    void removing() {
        QFETCH(Picks, remove);
        QFETCH(QStringList, groupsAfter);
        QFETCH(QStringList, line1After);
        QFETCH(QStringList, line2After);
        QFETCH(int, recordsAfter);
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        QList<LineId> ids;
        for (const auto& [groupName, feature] : remove)
            ids << idOf(groupName, feature);
        awaitTask(service().removeLinesFromGroups(ids));
        QCOMPARE(groupNames(), groupsAfter);
        if (groupsAfter.contains("Line1"))
            QCOMPARE(featuresOf(group("Line1").lines), line1After);
        if (groupsAfter.contains("Line2"))
            QCOMPARE(featuresOf(group("Line2").lines), line2After);
        QCOMPARE(storedLineCount(), recordsAfter);
    }

    void removingIgnoresGroupsThatAreGone() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        const LineId first = idOf("Line1", "F1");
        awaitTask(service().removeLinesFromGroups({LineId(first.lineId, 999), first}));
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F2"}));
    }

    void mergingEveryLineOfTwoGroupsLeavesOnlyTheNewGroup() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        QList<LineId> ids;
        for (const Line& line : service().allLines())
            ids << line.groupLineId();
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("All"), ids));
        QCOMPARE(groupNames(), (QStringList{"All"}));
        QCOMPARE(featuresOf(group("All").lines), (QStringList{"F1", "F2", "F3"}));
        QVERIFY(group("All").createTime() >= before);
        QCOMPARE(storedLineCount(), 3);
    }

    void mergingALineTickedInTwoGroupsPutsItOnceAndTakesItFromBoth() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        const qint64 shared = idOf("Line1", "F2").lineId;
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("Picked"),
                                                   {idOf("Line1", "F2"), idOf("Line2", "F2")}));
        QCOMPARE(groupNames(), (QStringList{"Picked", "Line2", "Line1"}));
        QCOMPARE(featuresOf(group("Picked").lines), (QStringList{"F2"}));
        QCOMPARE(group("Picked").lines[0].id, shared);
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F1"}));
        QCOMPARE(featuresOf(group("Line2").lines), (QStringList{"F3"}));
        QCOMPARE(storedLineCount(), 3);
    }

    void mergingLinesThatAreGoneStoresNoEmptyGroup() {
        import(QStringLiteral("Line1"), {"F1"});
        const qint64 groupId = *group("Line1").header->id;
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("Nothing"), {LineId(999, groupId)}));
        QCOMPARE(groupNames(), (QStringList{"Line1"}));
    }

    void eachReloadReplacesTheListOnce() {
        QSignalSpy replaced(&service(), &LineManageService::lineGroupsChanged);
        import(QStringLiteral("Line1"), {"F1", "F2"});
        QCOMPARE(replaced.size(), 1);
        awaitTask(service().removeLinesFromGroups({idOf("Line1", "F1")}));
        QCOMPARE(replaced.size(), 2);
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("M"), {idOf("Line1", "F2")}));
        QCOMPARE(replaced.size(), 3);
    }

    void listModelFollowsReloadsWithRowChangesOnly() {
        auto* groups = qobject_cast<LineGroupListModel*>(service().lineGroupsModel());
        QVERIFY(groups);
        QAbstractItemModelTester groupsTester(groups, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy groupResets(groups, &QAbstractItemModel::modelReset);
        QSignalSpy groupInserts(groups, &QAbstractItemModel::rowsInserted);
        QSignalSpy groupChanges(groups, &QAbstractItemModel::dataChanged);

        import(QStringLiteral("Line1"), {"F1", "F2", "F3"});
        QCOMPARE(groupInserts.size(), 1);
        import(QStringLiteral("Line2"), {"F9"});
        QCOMPARE(groupInserts.size(), 2);
        QCOMPARE(groupInserts.last().at(1).toInt(), 0); // the newest group enters on top
        QCOMPARE(groups->rowCount(), 2);
        QCOMPARE(groups->index(1).data(LineGroupListModel::NameRole).toString(), QStringLiteral("Line1"));

        LineListModel* lines = groups->linesOf(1);
        QCOMPARE(groups->index(1).data(LineGroupListModel::LinesRole).value<QObject*>(), lines);
        QAbstractItemModelTester linesTester(lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy lineResets(lines, &QAbstractItemModel::modelReset);
        QSignalSpy lineChanges(lines, &QAbstractItemModel::dataChanged);
        QSignalSpy lineMoves(lines, &QAbstractItemModel::rowsMoved);
        QCOMPARE(lines->rowCount(), 3);
        QCOMPARE(lines->index(0).data(LineListModel::DelayRole), QVariant());
        const QPersistentModelIndex untouched = lines->index(1); // F2
        const QPersistentModelIndex otherGroup = groups->index(0);
        groupChanges.clear();

        // A latency result for F3: only its delay changes, and it moves to the top.
        Line f3 = group("Line1").lines[2];
        QCOMPARE(f3.feature, QStringLiteral("F3"));
        f3.delay = 42;
        awaitTask(service().updateLines({f3}));
        QCOMPARE(lineMoves.size(), 1);
        QCOMPARE(lineChanges.size(), 1);
        const QList<int> roles = lineChanges[0].at(2).value<QList<int>>();
        QVERIFY(roles.contains(LineListModel::DelayRole));
        QVERIFY(roles.contains(LineListModel::LineRole));
        QVERIFY(!roles.contains(LineListModel::IpRole));
        QCOMPARE(lines->index(0).data(LineListModel::FeatureRole).toString(), QStringLiteral("F3"));
        QCOMPARE(lines->index(0).data(LineListModel::DelayRole).toLongLong(), 42);
        QCOMPARE(lines->index(0).data(LineListModel::LineRole).value<Line>().delay, 42);
        // F2 did not change: its index is still valid, on its new row, and was never reported.
        QVERIFY(untouched.isValid());
        QCOMPARE(untouched.data(LineListModel::FeatureRole).toString(), QStringLiteral("F2"));
        QCOMPARE(untouched.row(), 2);
        // The other group's row is unchanged and untouched; Line1's row reports its changed value only.
        QVERIFY(otherGroup.isValid());
        QCOMPARE(otherGroup.row(), 0);
        QCOMPARE(groupChanges.size(), 1);
        QCOMPARE(groupChanges[0].at(0).toModelIndex().row(), 1);
        QCOMPARE(groupChanges[0].at(2).value<QList<int>>(), (QList<int>{LineGroupListModel::GroupRole}));
        QCOMPARE(groups->linesOf(1), lines);

        // A rename reports the name, and the group keeps its lines model.
        LineGroup renamed = group("Line1");
        renamed.header->name = QStringLiteral("Home");
        groupChanges.clear();
        awaitTask(service().saveOrUpdateLineGroup(renamed));
        QCOMPARE(groupChanges.size(), 1);
        QVERIFY(groupChanges[0].at(2).value<QList<int>>().contains(LineGroupListModel::NameRole));
        QCOMPARE(groups->index(1).data(LineGroupListModel::NameRole).toString(), QStringLiteral("Home"));
        QCOMPARE(groups->linesOf(1), lines);

        // A reload with nothing changed tells the views nothing.
        groupChanges.clear();
        lineChanges.clear();
        awaitTask(service().refreshLineGroups());
        QCOMPARE(groupChanges.size(), 0);
        QCOMPARE(lineChanges.size(), 0);

        // Removing a group's last lines removes its row.
        QSignalSpy groupRemoves(groups, &QAbstractItemModel::rowsRemoved);
        awaitTask(service().removeLinesFromGroups({idOf("Line2", "F9")}));
        QCOMPARE(groupRemoves.size(), 1);
        QCOMPARE(groups->rowCount(), 1);
        QCOMPARE(groupResets.size(), 0);
        QCOMPARE(lineResets.size(), 0);
    }
};

VELMO_TEST_MAIN(LineManageServiceTest, QCoreApplication)
#include "line_manage_service_test.moc"
