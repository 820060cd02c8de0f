/*
 * Tests the line store against a real SQLite file in a temporary folder that is made anew for each
 * test. Most tests write records in a transaction, load them back through the store as groups with
 * their lines, and compare. Where the store's own view is not enough, a second raw connection
 * reads the tables or plants rows the store would not write itself. Steps run through awaitTask,
 * so a result or an exception is there before the test goes on.
 */
#include "await_task.h"
#include "models/line/db/line_store.h"
#include "models/line/line.h"
#include "models/line/line_group.h"
#include "platform/linux/sodium_data_protection.h"
#include "test_support.h"
#include "utils/commons.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// The defaults make a valid, untested line that expires far in the future, so a test names only
// what it is about. Two records with the same feature stand for the same line, whatever their
// other values.
LineDb lineRecord(const QString& feature, const QString& address = QStringLiteral("Los Angeles"),
                  std::optional<qint64> delay = std::nullopt, bool invalid = false) {
    LineDb line;
    line.address = address;
    line.delay = delay;
    line.endTime = 4102444800000; // 2100-01-01
    line.feature = feature;
    line.invalid = invalid;
    line.ip = QStringLiteral("1.2.3.4");
    line.ipKind = 2;
    line.locationCode = QStringLiteral("us");
    line.password = QStringLiteral("pass");
    line.port = 1080;
    line.username = QStringLiteral("user");
    return line;
}

// Stores a group with the given lines put by feature and linked, as an import does.
qint64 storeGroup(LineStoreTransaction& transaction, const QString& name, QList<LineDb> lines) {
    // The order counts: the group is put first so that there is a row to link to, then the lines,
    // which receive their ids in the list, and only then are the links saved. The lines come by
    // value because of those ids; the caller's list stays as it was.
    LineGroupDb group;
    group.name = name;
    group.createTime = 1700000000000;
    const qint64 id = transaction.putGroup(group);
    transaction.putLinesByFeature(lines);
    for (const LineDb& line : lines)
        group.addLine(line);
    transaction.saveLinks(group);
    return id;
}

// A second connection of the test's own on the store's file, to look at and tamper with raw rows.
class RawConnection {
public:
    // The counter gives every connection its own name. Qt replaces an existing connection when the
    // same name is added again, which would pull it from under another RawConnection still in use.
    explicit RawConnection(const QString& path) : name_(QStringLiteral("raw-%1").arg(++counter_)) {
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        database.setDatabaseName(path);
        QVERIFY2(database.open(), qPrintable(database.lastError().text()));
    }
    ~RawConnection() {
        // The false keeps Qt from opening the connection again just to close it. The temporary
        // handle is gone at the end of this statement, as removeDatabase needs.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    // Gives the first column of the first row. Without a row, or when the statement fails, the
    // result is an invalid QVariant, which toInt() turns into 0 and toString() into an empty
    // string; a failure is also logged.
    QVariant value(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(QSqlDatabase::database(name_));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec())
            qWarning() << query.lastError().text();
        return query.next() ? query.value(0) : QVariant();
    }
    bool exec(const QString& sql, const QVariantList& values = {}) {
        QSqlQuery query(QSqlDatabase::database(name_));
        query.prepare(sql);
        for (const QVariant& value : values)
            query.addBindValue(value);
        return query.exec();
    }

private:
    static inline int counter_ = 0;
    QString name_;
};

// The protection the client's line store uses, on this test's home.
DataProtection& systemProtection() {
    // Built at the first call and kept until the process ends, so passwords are protected and
    // revealed by the same object in all tests.
    static SodiumDataProtection protection;
    return protection;
}

// Goes the full way from rows to model objects. The conversion happens inside the read steps, so
// the expiry flag and the revealed password that the tests look at are worked out here.
QList<LineGroup> loadGroups(LineStore& store) {
    return awaitTask(store.read([](LineStoreTransaction& transaction) {
        QList<LineGroup> groups;
        for (const LineGroupDb& record : transaction.allGroupsWithLines())
            groups.append(LineGroup::fromDb(record, systemProtection()));
        return groups;
    }));
}

} // namespace

class LineStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    // Declared after the folder so that it is destroyed before it, even if cleanup() did not run.
    std::unique_ptr<LineStore> store_;

    LineStore& store() { return *store_; }
    // Waits for the transaction and hands on what the steps return. An exception thrown in the
    // steps comes out here too, which the tests for refused and failed writes rely on.
    template <class Steps> auto write(Steps steps) { return awaitTask(store_->write(std::move(steps))); }

private slots:
    // A new folder means an empty database, so tests can count rows in whole tables and use
    // made-up ids such as 999 without meeting leftovers.
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        store_ = awaitTask(LineStore::open(folder_->path()));
    }
    void cleanup() {
        // The store goes first, so that its file is closed before the folder is deleted.
        store_.reset();
        folder_.reset();
    }

    void opensInFolderWithWalAndForeignKeys() {
        QCOMPARE(store().filePath(), folder_->filePath(QStringLiteral("line_manage.sqlite")));
        QVERIFY(QFile::exists(store().filePath()));
        RawConnection raw(store().filePath());
        // WAL mode is recorded in the database file, so a second connection can see it. Foreign
        // key enforcement is a setting of each connection, so it can only be shown by what the
        // store itself refuses.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
        // The store's own connection refuses a link to nothing: its foreign keys are enforced.
        const qint64 groupId = write([](LineStoreTransaction& t) {
            LineGroupDb group;
            group.name = QStringLiteral("g");
            return t.putGroup(group);
        });
        bool refused = false;
        try {
            write([groupId](LineStoreTransaction& t) {
                // Only the group exists. The line made below has an id but no row, so the link is
                // the one thing that can fail.
                LineGroupDb group = *t.getGroup(groupId);
                group.addLine([] {
                    LineDb line;
                    line.id = 424242;
                    return line;
                }());
                t.saveLinks(group);
            });
        } catch (const LineStoreError& error) {
            refused = QString::fromUtf8(error.what()).contains(QStringLiteral("FOREIGN KEY"));
        }
        QVERIFY(refused);
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM LineGroupDb_lines")).toInt(), 0);
    }

    void openFailsWithStoreErrorWhenFolderIsAFile() {
        // Uses a folder of its own, with a plain file at the path given as the store's folder. No
        // database file can be created beneath that, so opening has to fail.
        QTemporaryDir dir;
        QFile blocker(dir.filePath(QStringLiteral("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(LineStore::open(blocker.fileName())));
    }

    void oneRecordPerFeatureLinkedFromTwoGroups() {
        const auto [first, second] = write([](LineStoreTransaction& t) {
            // F1 is put twice in one transaction. The second put finds the record by its feature
            // and replaces all its values, so the address changes and the delay of 80 is cleared,
            // while the link from the first group stays.
            const qint64 a = storeGroup(t, QStringLiteral("Line1"), {lineRecord("F1", "Old address", 80)});
            const qint64 b = storeGroup(t, QStringLiteral("Line2"), {lineRecord("F1", "New address")});
            return std::pair(a, b);
        });
        RawConnection raw(store().filePath());
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM LineDb")).toInt(), 1);
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].header->id, second); // newest first
        QCOMPARE(groups[1].header->id, first);
        for (const LineGroup& group : groups) {
            QCOMPARE(group.lines.size(), 1);
            QCOMPARE(group.lines[0].address, QStringLiteral("New address"));
            QCOMPARE(group.lines[0].delay, std::nullopt); // the later put's absent delay wins too
            QCOMPARE(group.lines[0].group->id, group.header->id);
        }
        // Both groups show the same record, not two equal copies.
        QCOMPARE(groups[0].lines[0].id, groups[1].lines[0].id);
        // The back-link counts both groups.
        const qint64 lineId = *groups[0].lines[0].id;
        QCOMPARE(awaitTask(
                     store().read([lineId](LineStoreTransaction& t) { return t.linkingGroupCount(lineId); })),
                 2);
    }

    void putByFeatureKeepsIdAndLinksAndIsCaseSensitive() {
        const qint64 groupId = write([](LineStoreTransaction& t) {
            return storeGroup(t, QStringLiteral("Line1"), {lineRecord("abc")});
        });
        const QList<qint64> ids = write([](LineStoreTransaction& t) {
            // Only "abc" matches the stored feature and keeps its id; "ABC" becomes a record of
            // its own. With a comparison that ignores case, both would land on one id.
            QList<LineDb> lines{lineRecord("abc", "Changed"), lineRecord("ABC")};
            return t.putLinesByFeature(lines);
        });
        QCOMPARE(ids.size(), 2);
        QVERIFY(ids[0] != ids[1]);
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].header->id, groupId);
        QCOMPARE(groups[0].lines.size(), 1); // the new "ABC" record is linked from nowhere
        QCOMPARE(groups[0].lines[0].id, ids[0]);
        QCOMPARE(groups[0].lines[0].address, QStringLiteral("Changed"));
    }

    void sameFeatureTwiceInOnePutGivesOneIdAndLaterValues() {
        const QList<qint64> ids = write([](LineStoreTransaction& t) {
            // F1 stands at positions 0 and 2, so the ids have the form a, b, a: one id per input
            // position, not per stored record.
            QList<LineDb> lines{lineRecord("F1", "first"), lineRecord("F2"), lineRecord("F1", "second")};
            const QList<qint64> ids = t.putLinesByFeature(lines);
            // Each input record got its id as well.
            for (int i = 0; i < lines.size(); ++i)
                if (lines[i].id != ids[i])
                    throw std::runtime_error("input record without its id");
            return ids;
        });
        QCOMPARE(ids.size(), 3);
        QCOMPARE(ids[0], ids[2]);
        QVERIFY(ids[0] != ids[1]);
        const auto stored =
            awaitTask(store().read([ids](LineStoreTransaction& t) { return t.getLines(ids); }));
        // Positions 0 and 2 asked for the same id, and both show the values of the later input.
        QCOMPARE(stored[0]->address, QStringLiteral("second"));
        QCOMPARE(stored[2]->address, QStringLiteral("second"));
    }

    void getLinesGivesAbsentForUnknownIds() {
        const QList<qint64> ids = write([](LineStoreTransaction& t) {
            QList<LineDb> lines{lineRecord("F1"), lineRecord("F2")};
            return t.putLinesByFeature(lines);
        });
        const auto stored = awaitTask(store().read([ids](LineStoreTransaction& t) {
            // Asks in reverse order with an unknown id in the middle. The answer keeps the order
            // and length of the request, so callers can match results to ids by position.
            return t.getLines({ids[1], 999, ids[0]});
        }));
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored[0]->feature, QStringLiteral("F2"));
        QCOMPARE(stored[1], std::nullopt);
        QCOMPARE(stored[2]->feature, QStringLiteral("F1"));
    }

    void groupListsValidLinesFastestFirstAndInvalidLast() {
        write([](LineStoreTransaction& t) {
            // The lines go in unsorted. Valid ones come out by delay, 40, 120, 9999, then the one
            // without a delay. The invalid line comes last although its delay of 10 is the
            // smallest.
            storeGroup(t, QStringLiteral("Line1"),
                       {lineRecord("slow", {}, 120), lineRecord("untested"), lineRecord("fast", {}, 40),
                        lineRecord("unknown", {}, 10, true), lineRecord("timeout", {}, 9999)});
        });
        const QList<LineGroup> groups = loadGroups(store());
        QStringList order;
        for (const Line& line : groups[0].lines)
            order << line.feature;
        QCOMPARE(order, (QStringList{"fast", "slow", "timeout", "untested", "unknown"}));
    }

    void expiredIsWorkedOutOnLoad_data() {
        QTest::addColumn<qint64>("endTime");
        QTest::addColumn<bool>("expired");
        // Taken once when the rows are built, before the test body runs. A full hour on either
        // side keeps that gap from changing a result.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        QTest::newRow("unknown expiry (0)") << qint64(0) << true;
        QTest::newRow("an hour ago") << now - 3600000 << true;
        QTest::newRow("in an hour") << now + 3600000 << false;
    }
    void expiredIsWorkedOutOnLoad() {
        QFETCH(qint64, endTime);
        QFETCH(bool, expired);
        // Only the end time is written; no expiry flag is set here. The flag compared below comes
        // from loading.
        write([endTime](LineStoreTransaction& t) {
            LineDb line = lineRecord("F1");
            line.endTime = endTime;
            storeGroup(t, QStringLiteral("Line1"), {line});
        });
        const Line line = loadGroups(store())[0].lines[0];
        QCOMPARE(line.endTime, endTime);
        QCOMPARE(line.expired, expired);
    }

    void groupWhoseLinksPointAtNothingLoadsEmpty() {
        const qint64 groupId = write([](LineStoreTransaction& t) {
            LineGroupDb group;
            group.name = QStringLiteral("Line1");
            return t.putGroup(group);
        });
        {
            // A store written without enforced links (an older version, another tool) may hold such rows.
            RawConnection raw(store().filePath());
            QVERIFY(raw.exec(QStringLiteral("PRAGMA foreign_keys = OFF")));
            QVERIFY(
                raw.exec(QStringLiteral("INSERT INTO LineGroupDb_lines (groupId, lineId) VALUES (?, 777)"),
                         {groupId}));
        }
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 1);
        QVERIFY(groups[0].lines.isEmpty());
        // Asks a second way, through a single group whose lines are fetched on demand, since that
        // is a different call from the one that loads all groups at once.
        const qsizetype linked = awaitTask(store().read([groupId](LineStoreTransaction& t) {
            LineGroupDb group = *t.getGroup(groupId);
            return t.groupLines(group).size();
        }));
        QCOMPARE(linked, 0);
    }

    void deletingRecordsTakesTheirLinks() {
        const auto [groupA, groupB] = write([](LineStoreTransaction& t) {
            // C++ leaves open which of the two arguments is evaluated first, so group B may get
            // the smaller id. The checks below compare with the returned ids and do not rely on an
            // order.
            return std::pair(storeGroup(t, QStringLiteral("A"), {lineRecord("F1"), lineRecord("F2")}),
                             storeGroup(t, QStringLiteral("B"), {lineRecord("F1")}));
        });
        RawConnection raw(store().filePath());
        // F1 is linked from both groups, so deleting it has to remove two links.
        const qint64 f1 =
            raw.value(QStringLiteral("SELECT id FROM LineDb WHERE feature = 'F1'")).toLongLong();
        // The returned count is that of line records, 1, not of the two links that go with it.
        QCOMPARE(write([f1](LineStoreTransaction& t) { return t.deleteLines({f1}); }), 1);
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM LineGroupDb_lines WHERE lineId = ?"), {f1})
                     .toInt(),
                 0);
        // The capture makes a copy under the same name, since a structured binding could not be
        // captured directly before C++20. After F1 is gone, A holds only its link to F2, so
        // deleting A leaves the link table empty.
        QVERIFY(write([groupA = groupA](LineStoreTransaction& t) { return t.deleteGroup(groupA); }));
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM LineGroupDb_lines")).toInt(), 0);
        // The line record of a deleted group stays: only the remove operation decides about it.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM LineDb")).toInt(), 1);
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].header->id, groupB);
        QVERIFY(groups[0].lines.isEmpty());
    }

    void idsAreNeverReused() {
        const qint64 first =
            write([](LineStoreTransaction& t) { return storeGroup(t, QStringLiteral("A"), {}); });
        // Deleting the only group is the telling case: by default SQLite picks the largest
        // existing row id plus one, so an emptied table would start over and hand out the same id
        // again.
        write([first](LineStoreTransaction& t) { t.deleteGroup(first); });
        const qint64 second =
            write([](LineStoreTransaction& t) { return storeGroup(t, QStringLiteral("B"), {}); });
        QVERIFY(second > first);
    }

    void putGroupWithIdUpdatesIt() {
        const qint64 id = write([](LineStoreTransaction& t) {
            return storeGroup(t, QStringLiteral("Line1"), {lineRecord("F1")});
        });
        write([id](LineStoreTransaction& t) {
            LineGroupDb group;
            // The id is what makes this an update; without it putGroup would add a second group.
            // The record is built from scratch and holds no lines, which must not be read as a
            // wish to remove the links.
            group.id = id;
            group.name = QStringLiteral("Renamed");
            group.createTime = 5;
            t.putGroup(group);
        });
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].name(), QStringLiteral("Renamed"));
        QCOMPARE(groups[0].createTime(), 5);
        QCOMPARE(groups[0].lines.size(), 1); // properties only: the links are untouched
    }

    void linkSetSavesOnlyItsChanges() {
        const qint64 groupId = write([](LineStoreTransaction& t) {
            return storeGroup(t, QStringLiteral("A"), {lineRecord("F1"), lineRecord("F2")});
        });
        const QList<qint64> counts = write([groupId](LineStoreTransaction& t) {
            // F3 and F4 are stored but not linked yet; the put fills in the ids that addLine and
            // saveLinks need.
            QList<LineDb> more{lineRecord("F3"), lineRecord("F4")};
            t.putLinesByFeature(more);
            LineGroupDb group = *t.getGroup(groupId);
            // Loading fixes what this copy takes as stored. Its changes are counted from here, so
            // the F4 linked through the other copy is unknown to it.
            const QList<LineDb> linked = t.groupLines(group); // loaded now: F1, F2
            // Somebody else links F4 after this copy was loaded; saving must not undo it.
            LineGroupDb other = *t.getGroup(groupId);
            other.addLine(more[1]);
            t.saveLinks(other);
            // From here the copy holds two pending changes, F1 out and F3 in. Saving applies just
            // these to the stored F1, F2, F4, which gives F2, F3, F4. Writing the whole set F2, F3
            // instead would lose F4.
            group.removeLine(*linked[0].id);
            group.addLine(more[0]);
            // Counted before saving, so it includes the pending changes but not the F4 that is
            // already in the table.
            const qint64 pending = t.groupLineCount(group);
            t.saveLinks(group);
            return QList<qint64>{pending, t.groupLineCount(group)};
        });
        QCOMPARE(counts[0], 2); // F2, F3 as this copy sees it
        QCOMPARE(counts[1], 3); // F2, F3 and the F4 linked meanwhile
        QStringList features;
        const QList<LineGroup> groups = loadGroups(store());
        for (const Line& line : groups[0].lines)
            features << line.feature;
        // None of the lines has a delay, so their order in the group is not what this test is
        // about; sorting makes the comparison independent of it.
        features.sort();
        QCOMPARE(features, (QStringList{"F2", "F3", "F4"}));
    }

    void putGroupWithLinksStoresPendingLinks() {
        const QList<qint64> ids = write([](LineStoreTransaction& t) {
            QList<LineDb> lines{lineRecord("F1"), lineRecord("F2")};
            return t.putLinesByFeature(lines);
        });
        write([ids](LineStoreTransaction& t) {
            LineGroupDb group;
            group.name = QStringLiteral("Merged");
            // The ids were returned by the put just before, so each entry has a value and can be
            // dereferenced.
            for (const std::optional<LineDb>& line : t.getLines(ids))
                group.addLine(*line);
            group.addLine(lineRecord("F3")); // not stored yet: put by feature first
            // One call stores the group, puts the line that has no id yet and saves all three
            // links. The group had no id when the lines were added, so the links had to wait in
            // the record until now.
            t.putGroupWithLinks(group);
        });
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].name(), QStringLiteral("Merged"));
        QCOMPARE(groups[0].lines.size(), 3);
    }

    void failingStepsRollBackAndReachTheCaller() {
        bool caught = false;
        try {
            write([](LineStoreTransaction& t) {
                // Group, line and link are all written before the throw, so there is something in
                // each table for the rollback to undo.
                storeGroup(t, QStringLiteral("A"), {lineRecord("F1")});
                throw std::runtime_error("step failed");
            });
        } catch (const std::runtime_error& error) {
            // Type and text are both checked: the exception must arrive as it was thrown, not
            // wrapped in a store error.
            caught = QByteArray(error.what()) == "step failed";
        }
        QVERIFY(caught);
        QVERIFY(loadGroups(store()).isEmpty());
        RawConnection raw(store().filePath());
        // Looks at the line table directly, because a line left behind without a group would not
        // show up in loadGroups.
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM LineDb")).toInt(), 0);
        // The store goes on working after a failed transaction.
        write([](LineStoreTransaction& t) { storeGroup(t, QStringLiteral("B"), {lineRecord("F1")}); });
        QCOMPARE(loadGroups(store()).size(), 1);
    }

    void transactionInsideTransactionIsRefused() {
        // The inner lambda needs the store itself, as the transaction it is given offers no way to
        // start another.
        LineStore* store = store_.get();
        bool refused = false;
        try {
            // The inner call is made from within the outer steps, so the outer write cannot finish
            // before it. It has to be refused with an exception; waiting would never end.
            write([store](LineStoreTransaction&) { store->writeSync([](LineStoreTransaction&) {}); });
        } catch (const std::logic_error&) {
            refused = true;
        }
        QVERIFY(refused);
    }

    void writeSyncRunsOnTheWorkerAndReturns() {
        // The id comes back as a plain value with no task to await, and the load that follows
        // already sees the group.
        const qint64 id =
            store().writeSync([](LineStoreTransaction& t) { return storeGroup(t, "A", {lineRecord("F1")}); });
        QCOMPARE(loadGroups(store())[0].header->id, id);
    }

    void passwordIsStoredProtectedAndLegacyPlainStillReads() {
        // Must exist before the groups are loaded, since the message looked for at the end is
        // logged during that load.
        commons::CaptureLogOutput log;
        write([](LineStoreTransaction& t) {
            Line line;
            line.feature = QStringLiteral("F1");
            line.password = QStringLiteral("hunter2-secret");
            // All three lines start with the same password and differ only by feature. F1 stays as
            // written; the raw updates below change what is stored for F2 and F3.
            Line legacy = line;
            legacy.feature = QStringLiteral("F2");
            Line lost = line;
            lost.feature = QStringLiteral("F3");
            storeGroup(t, QStringLiteral("A"),
                       {line.toDb(systemProtection()), legacy.toDb(systemProtection()),
                        lost.toDb(systemProtection())});
        });
        RawConnection raw(store().filePath());
        const QString stored =
            raw.value(QStringLiteral("SELECT password FROM LineDb WHERE feature = 'F1'")).toString();
        QVERIFY(!stored.isEmpty());
        // Searches for part of the password, so that text stored with something added around it
        // would be noticed as well.
        QVERIFY(!stored.contains(QStringLiteral("hunter2")));
        // This value lacks the marker of protected text, so loading has to take it as it stands.
        QVERIFY(raw.exec(QStringLiteral("UPDATE LineDb SET password = 'plain-old' WHERE feature = 'F2'")));
        // Protected on another computer: the marker is there, the key is not.
        QVERIFY(raw.exec(QStringLiteral("UPDATE LineDb SET password = ? WHERE feature = 'F3'"),
                         {stored.left(stored.size() - 8) + QStringLiteral("AAAAAAA=")}));
        // F3 now holds the protected text of F1 with its last eight characters replaced. It still
        // looks protected, but it cannot be turned back into a password.
        QHash<QString, QString> passwords;
        const QList<LineGroup> groups = loadGroups(store());
        for (const Line& line : groups[0].lines)
            passwords.insert(line.feature, line.password);
        QCOMPARE(passwords.value("F1"), QStringLiteral("hunter2-secret"));
        QCOMPARE(passwords.value("F2"), QStringLiteral("plain-old"));
        // An unreadable password comes back empty and does not stop the load: the line is still
        // there, and so are the other two.
        QCOMPARE(passwords.value("F3"), QString());
        const QStringList lines = log.lines();
        // Exactly one error, for F3. A second one would mean that the plain value of F2 was taken
        // for a failure.
        QCOMPARE(lines.filter(QStringLiteral("[ERROR]")).size(), 1);
        QVERIFY(lines.filter(QStringLiteral("cannot be revealed")).size() == 1);
        // The log must not repeat the stored value, neither its changed end nor its first 20
        // characters.
        QVERIFY(lines.join('\n').indexOf(QStringLiteral("AAAAAAA")) < 0);
        QVERIFY(lines.join('\n').indexOf(stored.left(20)) < 0);
    }

    void valuesAreStoredVerbatim_data() {
        QTest::addColumn<QString>("text");
        // Each text would change a statement or a pattern if it were pasted into SQL. The first
        // would close the string and drop the table; % and _ are wildcards in LIKE.
        QTest::newRow("quotes and semicolon") << QStringLiteral("x'); DROP TABLE LineDb; --");
        QTest::newRow("double quotes") << QStringLiteral("\"name\" = \"\"");
        QTest::newRow("percent and underscore") << QStringLiteral("%_\\");
        QTest::newRow("non-latin") << QString::fromUtf8("線路 🚀");
    }
    void valuesAreStoredVerbatim() {
        QFETCH(QString, text);
        write([text](LineStoreTransaction& t) {
            // The text is used as group name, feature and address at once. The feature matters
            // most, because the store also searches by it. The plain line beside it shows that the
            // odd text does not swallow or replace another record.
            storeGroup(t, text, {lineRecord(text, text), lineRecord(QStringLiteral("plain"))});
        });
        const QList<LineGroup> groups = loadGroups(store());
        QCOMPARE(groups.size(), 1);
        QCOMPARE(groups[0].name(), text);
        QCOMPARE(groups[0].lines.size(), 2);
        // The two lines have the same delay and validity, so the test accepts either order and
        // picks the one it wants by feature.
        QStringList features{groups[0].lines[0].feature, groups[0].lines[1].feature};
        QVERIFY(features.contains(text));
        for (const Line& line : groups[0].lines)
            if (line.feature == text)
                QCOMPARE(line.address, text);
    }
};

VELMO_TEST_MAIN(LineStoreTest, QCoreApplication)
#include "line_store_test.moc"
