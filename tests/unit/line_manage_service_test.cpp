/*
 * Runs the line service against a real SQLite file in a temporary folder and checks its lists, its
 * Qt models and the stored rows against each other. Service calls return tasks, and awaitTask()
 * waits for each one, so the check after it sees the outcome. Tests build their state with
 * import() or store(), act on copies of the shown lines, and compare through shown() and
 * reloaded() or through separate SQL connections that go around the service. A group or line must
 * be looked up again after a call that changes the list, since the lookups read the service's
 * current one.
 */
#include "await_task.h"
#include "models/line/db/line_store_error.h"
#include "models/line/line_group_list_model.h"
#include "models/line/line_list_model.h"
#include "platform/data_protection.h"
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
#include <optional>

namespace {

// A line as an import makes it: nothing from the API yet, untested.
Line newLine(const std::shared_ptr<LineGroupHeader>& group, const QString& feature) {
    // Address, port and login are the same for all lines, so the feature alone tells them apart.
    // That is why an import of a feature already stored counts as the same line.
    return Line(group, QStringLiteral("10.0.0.1"), 1080, QStringLiteral("user"), QStringLiteral("pass"),
                feature, 0, QString(), QString(), 0, false, false);
}

LineGroup newGroup(const QString& name, const QStringList& features) {
    // Each group gets the same fixed time here, so where a test expects the later import on top,
    // that order does not come from different values passed at this point.
    LineGroup group(name, 1700000000000);
    for (const QString& feature : features)
        group.lines.append(newLine(group.header, feature));
    return group;
}

// Order and repeats are kept, so comparing the result checks the sorting and the duplicates as
// well as which lines are there.
QStringList featuresOf(const QList<Line>& lines) {
    QStringList features;
    for (const Line& line : lines)
        features << line.feature;
    return features;
}

// Which line of which group, by the group's name and the line's feature.
using Pick = QPair<QString, QString>;
using Picks = QList<Pick>;

// The groups as the line list shows them: each group's name, then its lines in order as
// feature, delay ("-" untested) and "invalid" / "expired" where set.
QStringList shown(const QList<LineGroup>& groups) {
    QStringList rows;
    for (const LineGroup& group : groups) {
        QStringList lines;
        // The four values go in with one arg() call, which fills the places in a single pass, so a
        // percent sign inside a feature is not taken for another place. A line F1 with delay 10
        // that is invalid comes out as "F1 10 invalid".
        for (const Line& line : group.lines)
            lines << QStringLiteral("%1 %2%3%4")
                         .arg(line.feature, line.delay ? QString::number(*line.delay) : QStringLiteral("-"),
                              line.invalid ? QStringLiteral(" invalid") : QString(),
                              line.expired ? QStringLiteral(" expired") : QString());
        rows << group.name() + QStringLiteral(": ") + lines.join(QStringLiteral(", "));
    }
    return rows;
}

// How a latency result or an info refresh changes one line.
struct LineChange {
    QString group;
    QString feature;
    // Empty stands for untested. changed() always copies this field over the line's own delay, so
    // a change that leaves it out clears the delay.
    std::optional<qint64> delay;
    // Also copied every time by changed(). Rows may leave it out, as {"Line1", "F2", 30} does, and
    // the line is then marked as known to the seller.
    bool invalid = false;
};
using LineChanges = QList<LineChange>;

// A protection whose key can be taken away, as when the key file is refused for a while.
class LockableProtection : public DataProtection {
public:
    // Both methods read it on each call, so a test can switch it between two openings of the store
    // without making a new protection.
    bool locked = false;

    QByteArray protect(const QByteArray& plain) override {
        // Refusing with an exception means that no sealed text can come out while locked, not even
        // for an empty password.
        if (locked)
            throw DataProtectionError(QStringLiteral("locked"));
        QByteArray sealed(plain);
        // Reversing a copy makes the sealed bytes differ from the plain ones and is easy to undo:
        // "pass" becomes "sealed:ssap".
        std::reverse(sealed.begin(), sealed.end());
        return "sealed:" + sealed;
    }
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override {
        // A locked key and a text without the prefix give the same answer, no value, where
        // protect() throws. Loading can thus go on without the password.
        if (locked || !sealed.startsWith("sealed:"))
            return std::nullopt;
        // Seven is the length of "sealed:", so "sealed:ssap" leaves "ssap", which reverses to
        // "pass".
        QByteArray plain = sealed.mid(7);
        std::reverse(plain.begin(), plain.end());
        return plain;
    }
};

} // namespace

// Lets QList<LineChange> travel through the test tables as a column. The macro specialises a
// global Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(LineChange)

class LineManageServiceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    // The protection of every service here, usable unless a test locks it.
    LockableProtection protection_;
    // Declared after protection_ and folder_, so even without cleanup() it would be destroyed
    // before both of the things it works with.
    std::unique_ptr<LineManageService> service_;

    // Dereferences without a check, so it may be used only between init() and cleanup(). reopen()
    // puts another object behind it, and references taken from the former one end there.
    LineManageService& service() { return *service_; }

    void import(const QString& name, const QStringList& features) {
        awaitTask(service().saveOrUpdateLineGroup(newGroup(name, features)));
    }
    // Hands out a reference to an element of the service's list, which is why tests take a copy
    // before they alter a group or start a call that reloads.
    const LineGroup& group(const QString& name) {
        for (const LineGroup& group : service().lineGroups())
            if (group.name() == name)
                return group;
        // qFatal() does not return, so no value is needed after it. A misspelt name ends the whole
        // test program, not just the running test.
        qFatal("no group %s", qPrintable(name));
    }
    QStringList groupNames() {
        QStringList names;
        for (const LineGroup& group : service().lineGroups())
            names << group.name();
        return names;
    }
    // The id names a line within one group. F2 in Line1 and F2 in Line2 share the lineId but
    // differ in the group part, so removing one leaves the other link alone.
    LineId idOf(const QString& groupName, const QString& feature) {
        for (const Line& line : group(groupName).lines)
            if (line.feature == feature)
                return line.groupLineId();
        qFatal("no line %s in %s", qPrintable(feature), qPrintable(groupName));
    }
    int storedLineCount() {
        const QString name = QStringLiteral("count");
        // Stays -1 if the file cannot be opened or queried, so a failed read is never mistaken for
        // an empty store.
        int count = -1;
        {
            // The database and query objects live in an inner block because removeDatabase() must
            // find no object still using the connection; otherwise Qt warns and open queries stop
            // working.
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

    // One value per line record, by feature, straight from the store's file.
    QHash<QString, QString> storedColumn(const QString& column) {
        // Keyed by feature, which loses nothing as long as there is one record per feature. Values
        // come back as the file holds them, so a password is still in its protected form.
        const QString name = QStringLiteral("column");
        QHash<QString, QString> values;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(folder_->filePath(QStringLiteral("line_manage.sqlite")));
            database.open();
            // The column name is one of this test's own.
            QSqlQuery query(QStringLiteral("SELECT feature, %1 FROM LineDb").arg(column), database);
            while (query.next())
                values.insert(query.value(0).toString(), query.value(1).toString());
        }
        QSqlDatabase::removeDatabase(name);
        return values;
    }
    // Line records that no group links.
    int unlinkedLineCount() {
        const QString name = QStringLiteral("unlinked");
        int count = -1;
        {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            database.setDatabaseName(folder_->filePath(QStringLiteral("line_manage.sqlite")));
            database.open();
            // Picks the records that have no row in the link table. If an update wrote back a line
            // whose last group had already let it go, the record would be counted here.
            QSqlQuery query(QStringLiteral("SELECT count(*) FROM LineDb WHERE id NOT IN "
                                           "(SELECT lineId FROM LineGroupDb_lines)"),
                            database);
            if (query.next())
                count = query.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(name);
        return count;
    }
    // The service as the next start of the client opens it, on the same store.
    void reopen() {
        // The new service is constructed first, then the assignment destroys the old one, and only
        // after that does init() run on the folder. Lines loaded before this call keep what the
        // old service had revealed, so tests fetch them again.
        service_ = std::make_unique<LineManageService>(protection_, nullptr);
        awaitTask(service().init(folder_->path()));
    }

    // Stored groups made of "name: feature delay, ..." as shown() writes them (delay "-" for none).
    void store(const QStringList& groups) {
        // "Line1: F1 10, F2 -" splits at ": " into the name and the rest, and the rest at ", "
        // into "F1 10" and "F2 -". A third word such as "invalid" is not read. Groups are saved
        // one by one, so the last one in the list is shown on top.
        for (const QString& text : groups) {
            const QString name = text.section(QStringLiteral(": "), 0, 0);
            LineGroup made(name, 1700000000000);
            for (const QString& entry : text.section(QStringLiteral(": "), 1).split(QStringLiteral(", "))) {
                Line line = newLine(made.header, entry.section(QLatin1Char(' '), 0, 0));
                const QString delay = entry.section(QLatin1Char(' '), 1, 1);
                if (delay != QStringLiteral("-"))
                    line.delay = delay.toLongLong();
                line.endTime = 4102444800000; // 2100, so that no line shows as expired
                made.lines << line;
            }
            awaitTask(service().saveOrUpdateLineGroup(made));
        }
    }
    Line changed(const LineChange& change) {
        // Works on a copy that keeps the line's id, so nothing changes until the result is passed
        // to updateLines(). The feature must be in the group, because indexOf() gives -1 for a
        // missing one and that is no valid position.
        Line line = group(change.group).lines[featuresOf(group(change.group).lines).indexOf(change.feature)];
        line.delay = change.delay;
        line.invalid = change.invalid;
        return line;
    }
    // What a reload from the store shows; the service then shows that.
    QStringList reloaded() {
        awaitTask(service().refreshLineGroups());
        return shown(service().lineGroups());
    }

private slots:
    // Qt Test calls this before each test function and again before each data row, so no row sees
    // what another has stored.
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        // protection_ lives as long as the test object. A test that stops at a failed check while
        // locked would otherwise pass the lock on to the next one.
        protection_.locked = false;
        service_ = std::make_unique<LineManageService>(protection_, nullptr);
        awaitTask(service().init(folder_->path()));
    }
    void cleanup() {
        // The service goes first because it works on the file in the folder; on Windows an open
        // file would keep the folder from being deleted.
        service_.reset();
        folder_.reset();
    }

    void opensEmptyStoreInGivenFolder() {
        QVERIFY(service().lineGroups().isEmpty());
        QVERIFY(QFile::exists(folder_->filePath(QStringLiteral("line_manage.sqlite"))));
        QCOMPARE(service().lineGroupsModel()->rowCount(), 0);
    }

    void operationsBeforeOpeningHasFinishedWaitForIt() {
        LineManageService fresh(protection_, nullptr);
        QTemporaryDir folder;
        // Not awaited: the save below is queued while the store is still opening.
        QCoro::Task<> opening = fresh.init(folder.path());
        // Awaited before the opening itself, so the save can succeed only by waiting for the store
        // on its own. One group with one line shows that it was neither refused nor lost.
        awaitTask(fresh.saveOrUpdateLineGroup(newGroup(QStringLiteral("Line1"), {"F1"})));
        awaitTask(std::move(opening));
        QCOMPARE(fresh.lineGroups().size(), 1);
        QCOMPARE(fresh.lineGroups()[0].lines.size(), 1);
    }

    void operationsFailWhenTheStoreCannotOpen() {
        LineManageService broken(protection_, nullptr);
        QTemporaryDir folder;
        // A plain file is passed where a folder is expected, so no store can be made inside it,
        // whatever rights the user running the test has.
        QFile blocker(folder.filePath(QStringLiteral("file")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(broken.init(blocker.fileName())));
        // After a failed opening, later calls must end with the same kind of error and not wait
        // for a store that will never be ready.
        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(broken.refreshLineGroups()));
        QVERIFY(broken.lineGroups().isEmpty());
    }

    void importOfStoredLinkListsItInBothGroupsWithOneRecord() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        QCOMPARE(groupNames(), (QStringList{"Line2", "Line1"}));
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F1", "F2"}));
        QCOMPARE(featuresOf(group("Line2").lines), (QStringList{"F2", "F3"}));
        // Four listings, F1 and F2 in Line1 and F2 and F3 in Line2, rest on three records, since
        // both F2 entries link the same one.
        QCOMPARE(storedLineCount(), 3);
        QCOMPARE(idOf("Line1", "F2").lineId, idOf("Line2", "F2").lineId);
        // Walks the groups as listed, newest first, so F2 appears once from Line2 and again from
        // Line1. uniqueLines() drops the second.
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
        // The copy carries the id it was stored with, so the save changes that group: it keeps its
        // place below Line2 and no third group appears.
        awaitTask(service().saveOrUpdateLineGroup(renamed));
        QCOMPARE(groupNames(), (QStringList{"Line2", "Office"}));
        QCOMPARE(service().allLines(), before); // same ids in the same groups
        QCOMPARE(featuresOf(group("Office").lines), (QStringList{"F1", "F2"}));
        QCOMPARE(storedLineCount(), 3);
        QCOMPARE(group("Office").lines[0].group->name, QStringLiteral("Office"));
    }

    void renamingAloneStoresTheNameOnly() {
        store({"Line1: F1 -, F2 -", "Line2: F3 -"});
        const Line untested = group("Line1").lines[0];
        awaitTask(service().updateLines({changed({"Line1", untested.feature, 40})}));
        // Only the id and the name are passed, so older line values cannot be written along with
        // them. The delay of 40 stored just before has to survive.
        awaitTask(service().renameLineGroup(*group("Line1").header->id, QStringLiteral("Office")));
        QCOMPARE(reloaded(), (QStringList{"Line2: F3 -", "Office: " + untested.feature + " 40, F2 -"}));

        // A group deleted before its rename lands stays deleted.
        const qint64 gone = *group("Line2").header->id;
        awaitTask(service().removeLinesFromGroups({idOf("Line2", "F3")}));
        // F3 was the only line of Line2, so the group went with it. Renaming by the old id must
        // end without an error and must not create a group called "Back".
        awaitTask(service().renameLineGroup(gone, QStringLiteral("Back")));
        QCOMPARE(groupNames(), QStringList{"Office"});
    }

    void updateLinesChangesTheLineInEveryGroupAndReorders() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2"});
        Line line = group("Line1").lines[1];
        QCOMPARE(line.feature, QStringLiteral("F2"));
        line.delay = 35;
        Line other = group("Line1").lines[0];
        other.delay = 200;
        // The line was taken from Line1, yet Line2 has to show 35 too, because both link one
        // record. In Line1 the faster F2 (35) moves ahead of F1 (200).
        awaitTask(service().updateLines({line, other}));
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F2", "F1"}));
        QCOMPARE(group("Line1").lines[0].delay, 35);
        QCOMPARE(group("Line2").lines[0].delay, 35);
    }

    void lineUpdateShowsWhatAReloadShows_data() {
        // Qt Test runs the _data function first and then the test once for each row. "before" is
        // stored, "changes" are prepared from it, "removedFirst" is taken out ahead of the update,
        // and "after" is the expected list with the newest group on top.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<LineChanges>("changes");
        QTest::addColumn<Picks>("removedFirst");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("a line linked from two groups changes in both")
            << QStringList{"Line1: F1 -, F2 -", "Line2: F2 -, F3 -"} << LineChanges{{"Line1", "F2", 30}}
            << Picks() << QStringList{"Line2: F2 30, F3 -", "Line1: F2 30, F1 -"};
        // Being invalid outweighs the delay: F1 has the lowest value, 10, and still ends behind F3
        // with 30.
        QTest::newRow("a line the seller does not know goes last")
            << QStringList{"Line1: F1 10, F2 20, F3 30"} << LineChanges{{"Line1", "F1", 10, true}} << Picks()
            << QStringList{"Line1: F2 20, F3 30, F1 10 invalid"};
        // With F1 and F2 both at 50 the delay no longer decides, so the list in memory must settle
        // the tie as the store's own sorting does, or the two would differ after a reload.
        QTest::newRow("lines of equal delay keep the order of a reload")
            << QStringList{"Line1: F1 -, F2 50, F3 -"} << LineChanges{{"Line1", "F1", 50}} << Picks()
            << QStringList{"Line1: F1 50, F2 50, F3 -"};
        QTest::newRow("the same line twice in one call keeps the later values")
            << QStringList{"Line1: F1 -, F2 -"} << LineChanges{{"Line1", "F1", 70}, {"Line1", "F1", 5}}
            << Picks() << QStringList{"Line1: F1 5, F2 -"};
        QTest::newRow("a line deleted meanwhile stays gone")
            << QStringList{"Line1: F1 -, F2 -"} << LineChanges{{"Line1", "F2", 8}} << Picks{{"Line1", "F2"}}
            << QStringList{"Line1: F1 -"};
        // Unlike the row above, the record lives on through Line2. The update must reach it there
        // without linking it to Line1 again.
        QTest::newRow("a line taken out of one of its groups meanwhile changes in the other")
            << QStringList{"Line1: F1 -, F2 -", "Line2: F2 -"} << LineChanges{{"Line1", "F2", 8}}
            << Picks{{"Line1", "F2"}} << QStringList{"Line2: F2 8", "Line1: F1 -"};
    }
    void lineUpdateShowsWhatAReloadShows() {
        QFETCH(QStringList, before);
        QFETCH(LineChanges, changes);
        QFETCH(Picks, removedFirst);
        QFETCH(QStringList, after);
        store(before);
        // Taken before the removal: the latency test goes on with the line objects it started with.
        QList<Line> lines;
        for (const LineChange& change : changes)
            lines << changed(change);
        // All ids are looked up before the removal, since idOf() ends the program for a line that
        // is no longer listed.
        QList<LineId> removed;
        for (const auto& [groupName, feature] : removedFirst)
            removed << idOf(groupName, feature);
        if (!removed.isEmpty())
            awaitTask(service().removeLinesFromGroups(removed));
        // Set up after the removal, so it counts only the update's own signal. One is expected in
        // every row, even when the line is gone or appears twice in the call.
        QSignalSpy replaced(&service(), &LineManageService::lineGroupsChanged);

        awaitTask(service().updateLines(lines));
        QCOMPARE(replaced.size(), 1);
        // Checked before reloaded(), which replaces the list. This line tests what the update left
        // in memory, the next one what it left in the file.
        QCOMPARE(shown(service().lineGroups()), after);
        QCOMPARE(reloaded(), after);
        // A line deleted meanwhile is not written back as a record that no group links.
        QCOMPARE(unlinkedLineCount(), 0);
        // The model shows it too.
        auto* model = qobject_cast<LineGroupListModel*>(service().lineGroupsModel());
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(featuresOf(model->linesOf(row)->items()), featuresOf(service().lineGroups()[row].lines));
    }

    // While the key is unusable the lines load without their passwords; whatever writes them then
    // keeps the stored, protected text, so the passwords are back once the key is.
    void aPasswordThatCannotBeRevealedIsWrittenBackUnchanged_data() {
        QTest::addColumn<QString>("write");
        QTest::newRow("a latency result") << "delay";
        QTest::newRow("an info refresh of the whole group") << "refresh";
        QTest::newRow("the group stored again with its lines") << "group";
        QTest::newRow("a rename") << "rename";
    }
    void aPasswordThatCannotBeRevealedIsWrittenBackUnchanged() {
        QFETCH(QString, write);
        LockableProtection& protection = protection_;
        import(QStringLiteral("Line1"), {"F1", "F2"});
        const QHash<QString, QString> sealed = storedColumn(QStringLiteral("password"));
        // Makes sure that the text compared later is a protected one and not the plain password.
        QVERIFY(sealed.value(QStringLiteral("F1")).startsWith(QStringLiteral("vp-dp1:")));

        protection.locked = true;
        // The key has to be unusable while the lines are loaded. The service that made the import
        // was opened with a usable key, so it is replaced here.
        reopen();
        QList<Line> lines = group("Line1").lines;
        QCOMPARE(lines[0].password, QString());
        // Both lines get new values so that a write has something to store while their password is
        // empty. Stored as it stands, that empty text would wipe the real password.
        for (Line& line : lines) {
            line.delay = 25;
            line.address = QStringLiteral("Japan Tokyo");
        }
        if (write == QStringLiteral("delay"))
            awaitTask(service().updateLines({lines[0]}));
        else if (write == QStringLiteral("refresh"))
            awaitTask(service().updateLines(lines));
        else if (write == QStringLiteral("group"))
            awaitTask(service().saveOrUpdateLineGroup(LineGroup(group("Line1").header, lines)));
        else
            awaitTask(service().renameLineGroup(*group("Line1").header->id, QStringLiteral("Office")));
        // Compares both records, so it covers the line that was written and also the one that a
        // single latency result leaves alone.
        QCOMPARE(storedColumn(QStringLiteral("password")), sealed);
        // Shows that the write really took place, as otherwise unchanged passwords would prove
        // nothing. A rename is left out because it never passes the altered lines to the service.
        if (write != QStringLiteral("rename"))
            QCOMPARE(service().lineGroups()[0].lines[0].delay, std::optional<qint64>(25));

        protection.locked = false;
        reopen();
        for (const Line& line : service().lineGroups()[0].lines)
            QCOMPARE(line.password, QStringLiteral("pass"));
    }

    void failedLineUpdateLeavesEverythingAsItWas() {
        store({"Line1: F1 -, F2 -", "Line2: F2 -"});
        {
            // The store refuses the second line's value, after the first has been written.
            const QString name = QStringLiteral("refuse");
            {
                QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                database.setDatabaseName(folder_->filePath(QStringLiteral("line_manage.sqlite")));
                QVERIFY(database.open());
                QSqlQuery query(database);
                // The trigger is stored in the file, so it still acts on the service's connection
                // after this one is closed. ABORT undoes only the statement that hit it; taking
                // back F1's value of 5 therefore depends on the service writing both lines in one
                // transaction.
                QVERIFY(
                    query.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON LineDb WHEN "
                                              "NEW.delay = 666 BEGIN SELECT RAISE(ABORT, 'refused'); END")));
            }
            QSqlDatabase::removeDatabase(name);
        }
        const QStringList before = shown(service().lineGroups());
        auto* model = qobject_cast<LineGroupListModel*>(service().lineGroupsModel());
        // The spies start before the failing call, so even a change that was shown briefly and
        // then taken back would be counted.
        QSignalSpy groupChanges(model, &QAbstractItemModel::dataChanged);
        QSignalSpy replaced(&service(), &LineManageService::lineGroupsChanged);

        QVERIFY_THROWS_EXCEPTION(
            LineStoreError,
            awaitTask(service().updateLines({changed({"Line1", "F1", 5}), changed({"Line1", "F2", 666})})));
        QCOMPARE(shown(service().lineGroups()), before);
        QCOMPARE(replaced.size(), 0);
        QCOMPARE(groupChanges.size(), 0);
        // All or nothing: the first line's value was not kept either.
        QCOMPARE(reloaded(), before);
    }

    void lineUpdateShowsLinksMadeOutsideTheService() {
        store({"Line1: F1 -, F2 -", "Line2: F3 -"});
        const Line line = changed({"Line1", "F1", 9});
        {
            // Another connection links F1 to Line2 as well, which the shown groups do not know of.
            const QString name = QStringLiteral("outside");
            {
                QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                database.setDatabaseName(folder_->filePath(QStringLiteral("line_manage.sqlite")));
                QVERIFY(database.open());
                QSqlQuery query(database);
                query.prepare(
                    QStringLiteral("INSERT INTO LineGroupDb_lines (groupId, lineId) VALUES (?, ?)"));
                query.addBindValue(*group("Line2").header->id);
                query.addBindValue(*line.id);
                QVERIFY(query.exec());
            }
            QSqlDatabase::removeDatabase(name);
        }
        // The shown groups list F1 only under Line1, so the update has to learn of the new link
        // from the store. F1 then appears in Line2 as well, ahead of the untested F3.
        awaitTask(service().updateLines({line}));
        const QStringList expected{"Line2: F1 9, F3 -", "Line1: F1 9, F2 -"};
        QCOMPARE(shown(service().lineGroups()), expected);
        QCOMPARE(reloaded(), expected);
    }

    void lineUpdateAmidOtherChangesEndsAsStored_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("otherFirst");
        // Four kinds of change in two starting orders give eight rows, because which write reaches
        // the store first may depend on which call was started first.
        for (const bool otherFirst : {true, false}) {
            const QString order =
                otherFirst ? QStringLiteral(", started first") : QStringLiteral(", started second");
            QTest::newRow(qPrintable("removing the line from a group" + order)) << "remove" << otherFirst;
            QTest::newRow(qPrintable("merging the line into a new group" + order)) << "merge" << otherFirst;
            QTest::newRow(qPrintable("importing the line into a new group" + order))
                << "import" << otherFirst;
            QTest::newRow(qPrintable("renaming the line's group" + order)) << "rename" << otherFirst;
        }
    }
    void lineUpdateAmidOtherChangesEndsAsStored() {
        QFETCH(QString, other);
        QFETCH(bool, otherFirst);
        store({"Line1: F1 -, F2 -", "Line2: F2 -, F3 -"});
        const Line line = changed({"Line1", "F2", 12});
        // Looks up its ids only when called, so with the update started first it reads whatever
        // the list shows by then. It hands on the service's task without awaiting it, which lets
        // both calls be under way together.
        auto startOther = [&]() -> QCoro::Task<> {
            if (other == QStringLiteral("remove"))
                return service().removeLinesFromGroups({idOf("Line1", "F2")});
            if (other == QStringLiteral("merge"))
                return service().mergeLinesIntoNewGroup(QStringLiteral("Merged"), {idOf("Line2", "F2")});
            if (other == QStringLiteral("rename"))
                return service().renameLineGroup(*group("Line1").header->id, QStringLiteral("Office"));
            return service().saveOrUpdateLineGroup(newGroup(QStringLiteral("Line3"), {"F2"}));
        };
        // Both run at once, interleaving at their waiting points as they would in the application.
        QCoro::Task<> first = otherFirst ? startOther() : service().updateLines({line});
        QCoro::Task<> second = otherFirst ? service().updateLines({line}) : startOther();
        awaitTask(std::move(first));
        awaitTask(std::move(second));
        // Kept before reloaded() replaces the list. F2 has a group left in every case: removal
        // from Line1 leaves it in Line2, and merging takes it from Line2 but leaves it in Line1
        // and the new group. Its delay can therefore be looked for in the text.
        const QStringList shownNow = shown(service().lineGroups());
        QCOMPARE(shownNow, reloaded());
        // The import stores its own (untested) values for the line; otherwise the delay stays.
        if (other != QStringLiteral("import") || otherFirst)
            QVERIFY2(shownNow.join(QLatin1Char('|')).contains(QStringLiteral("F2 12")),
                     qPrintable(shownNow.join('|')));
    }

    void removing_data() {
        QTest::addColumn<Picks>("remove");
        QTest::addColumn<QStringList>("groupsAfter");
        // Empty where the group itself is expected to be gone; the test then skips this column.
        // The record counts start from three: F1, F2 and F3.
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
        // Neither link is the last one when the call starts, yet the record must go once both are
        // removed, leaving F1 and F3. The removal has to judge by the links left at the end.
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
        // group() ends the program for a missing group, so the lines are compared only where the
        // group should still exist.
        if (groupsAfter.contains("Line1"))
            QCOMPARE(featuresOf(group("Line1").lines), line1After);
        if (groupsAfter.contains("Line2"))
            QCOMPARE(featuresOf(group("Line2").lines), line2After);
        QCOMPARE(storedLineCount(), recordsAfter);
    }

    void removingIgnoresGroupsThatAreGone() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        const LineId first = idOf("Line1", "F1");
        // No group has the id 999 in this fresh store. The stale entry comes first, so the call
        // must pass over it and still remove F1.
        awaitTask(service().removeLinesFromGroups({LineId(first.lineId, 999), first}));
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F2"}));
    }

    void mergingEveryLineOfTwoGroupsLeavesOnlyTheNewGroup() {
        import(QStringLiteral("Line1"), {"F1", "F2"});
        import(QStringLiteral("Line2"), {"F2", "F3"});
        QList<LineId> ids;
        for (const Line& line : service().allLines())
            ids << line.groupLineId();
        // Taken before the merge as a lower bound: the new group must be stamped with the current
        // time, unlike the imported ones with their fixed value.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("All"), ids));
        QCOMPARE(groupNames(), (QStringList{"All"}));
        // The ids were passed as F2, F3, F1, F2, but the group lists F1, F2, F3. The repeated line
        // is stored once, and the order of ticking does not decide the order in the group.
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
        // The same record is linked to the new group, not a copy of it, so whatever is stored for
        // the line moves along.
        QCOMPARE(group("Picked").lines[0].id, shared);
        QCOMPARE(featuresOf(group("Line1").lines), (QStringList{"F1"}));
        QCOMPARE(featuresOf(group("Line2").lines), (QStringList{"F3"}));
        QCOMPARE(storedLineCount(), 3);
    }

    void mergingLinesThatAreGoneStoresNoEmptyGroup() {
        import(QStringLiteral("Line1"), {"F1"});
        const qint64 groupId = *group("Line1").header->id;
        // Here the group exists but the line does not, the reverse of the removal test. With no
        // line left to merge, the call ends without an error and Line1 stays as it was.
        awaitTask(service().mergeLinesIntoNewGroup(QStringLiteral("Nothing"), {LineId(999, groupId)}));
        QCOMPARE(groupNames(), (QStringList{"Line1"}));
    }

    void eachReloadReplacesTheListOnce() {
        // Never cleared, so the counts add up to 1, 2 and 3. The merge counts once although it
        // makes a group and also deletes Line1, whose last line it takes.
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
        // The tester watches the model's signals for as long as it exists and reports any that
        // contradict the rows as a test failure.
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

        // Row 1 is Line1, since Line2 entered above it. The pointer is kept and compared later:
        // views hold on to it, so the service must update this object and not replace it.
        LineListModel* lines = groups->linesOf(1);
        QCOMPARE(groups->index(1).data(LineGroupListModel::LinesRole).value<QObject*>(), lines);
        QAbstractItemModelTester linesTester(lines, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy lineResets(lines, &QAbstractItemModel::modelReset);
        QSignalSpy lineChanges(lines, &QAbstractItemModel::dataChanged);
        QSignalSpy lineMoves(lines, &QAbstractItemModel::rowsMoved);
        QCOMPARE(lines->rowCount(), 3);
        // An untested line gives an invalid QVariant and not 0, which would read as a very fast
        // one.
        QCOMPARE(lines->index(0).data(LineListModel::DelayRole), QVariant());
        // A persistent index follows its row through moves and is invalidated by a reset, so it
        // shows whether the model really moved rows.
        const QPersistentModelIndex untouched = lines->index(1); // F2
        const QPersistentModelIndex otherGroup = groups->index(0);
        // Drops whatever the two imports reported, so that the counts below belong to the latency
        // result alone.
        groupChanges.clear();

        // A latency result for F3: only its delay changes, and it moves to the top.
        Line f3 = group("Line1").lines[2];
        QCOMPARE(f3.feature, QStringLiteral("F3"));
        f3.delay = 42;
        awaitTask(service().updateLines({f3}));
        QCOMPARE(lineMoves.size(), 1);
        QCOMPARE(lineChanges.size(), 1);
        // The third argument of dataChanged holds the roles. The delay and the whole-line role
        // must be named, while the IP role must not, as views would then redraw values that stayed
        // the same.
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
        // F1, F2, F3 became F3, F1, F2 when F3 moved up, which puts F2 on row 2 without any change
        // of its own.
        QCOMPARE(untouched.row(), 2);
        // The other group's row is unchanged and untouched; Line1's row reports its changed value only.
        QVERIFY(otherGroup.isValid());
        QCOMPARE(otherGroup.row(), 0);
        QCOMPARE(groupChanges.size(), 1);
        QCOMPARE(groupChanges[0].at(0).toModelIndex().row(), 1);
        // An exact comparison: a new delay must not be reported as a new group name. The rename
        // below checks only that the name role is among those reported.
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
        // F9 is the only line of Line2, so the group is deleted and its row 0 goes, leaving Line1
        // alone.
        awaitTask(service().removeLinesFromGroups({idOf("Line2", "F9")}));
        QCOMPARE(groupRemoves.size(), 1);
        QCOMPARE(groups->rowCount(), 1);
        // These two spies were never cleared, so the counts cover each step since they were set
        // up. A reset would make views lose their selection and scroll position.
        QCOMPARE(groupResets.size(), 0);
        QCOMPARE(lineResets.size(), 0);
    }
};

// The generated .moc is included after the class because a Q_OBJECT class declared in a .cpp needs
// its meta-object code in the same translation unit.
VELMO_TEST_MAIN(LineManageServiceTest, QCoreApplication)
#include "line_manage_service_test.moc"
