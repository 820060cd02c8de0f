/*
 * Drives the controller's latency test with a scripted ping in place of the real one and a line
 * store kept in an SQLite file. A test stores groups, fills _probe with answers and perhaps a
 * hook, then runs updateLinesDelay or startLatencyTest; the pings arrive in answerLikeThePing,
 * which records the call, runs the hook and replies. The outcome is read back from the store, the
 * controller's flag and selection, and the errors gathered in _reports. init must run before a
 * test, since it replaces the page, the probe script and the reports of the previous one.
 */
#include "await_task.h"
#include "main_page_fixture.h"
#include "models/line/db/line_store_error.h"
#include "pages/main/line_group_actions.h"
#include "test_support.h"
#include "utils/unhandled_error.h"

#include <QCoroTimer>
#include <QHash>
#include <QSet>
#include <QSignalSpy>

#include <chrono>
#include <functional>

using namespace main_page_fixture;
using namespace std::chrono_literals;

namespace {

// What the fake probe answers for each address (absent: no reply), and what it saw.
struct FakeProbe {
    QHash<QString, std::optional<int>> answers;
    QStringList probed;
    // Probes begun but not yet answered. mostAtOnce keeps its highest value, so a 1 there proves
    // that no two overlapped.
    int running = 0;
    int mostAtOnce = 0;
    // Runs inside each probe, before it answers.
    std::function<void(const QString& ip)> during;
    // Answered without waiting, so that the test goes on from the store write that follows.
    QSet<QString> answeredAtOnce;
};

// Takes ip by value because the coroutine may suspend, and a reference could outlive the caller's
// string. The FakeProbe is only pointed to, so it has to stay alive until the probe has answered.
QCoro::Task<std::optional<int>> answerLikeThePing(FakeProbe* fake, QString ip) {
    fake->probed << ip;
    // Incremented before the comparison, so this probe is included: a second one starting during
    // the wait would make both numbers 2.
    fake->mostAtOnce = std::max(fake->mostAtOnce, ++fake->running);
    if (fake->during)
        fake->during(ip);
    // The real probe waits outside the UI thread; the test waits on the event loop.
    if (!fake->answeredAtOnce.contains(ip))
        co_await QCoro::sleepFor(2ms);
    --fake->running;
    // value() gives an empty optional for an address that is not in the table, which is how a
    // missing reply is played.
    co_return fake->answers.value(ip);
}

LineGroup groupOf(const QString& name, const QStringList& ips) {
    LineGroup group(name, 1700000000000);
    for (const QString& ip : ips)
        group.lines.append(Line(group.header, ip, 1080, "user", "pass", "feature-" + ip, 1, "Japan Tokyo",
                                "JP", 4102444800000, false, false));
    return group;
}

void storeGroup(const QString& name, const QStringList& ips) {
    awaitTask(LineManageService::to()->saveOrUpdateLineGroup(groupOf(name, ips)));
}

// A line without a measurement gives a null QVariant, whose toString() is empty; the snapshots
// taken during the probes rely on that.
QVariant delayIn(const QString& group, const QString& ip) {
    return storedLine(group, ip).delayOrNull();
}

// The addresses of the line records in the store's file, linked from a group or not.
QStringList storedRecordIps() {
    // Reads the file through a connection of its own, past the line service, so a record that no
    // group links to any more still shows up.
    const QString connection = QStringLiteral("records");
    QStringList ips;
    {
        // The inner scope ends the query and the database handle before removeDatabase: Qt wants
        // no user of a connection left when it is removed.
        QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        database.setDatabaseName(storeFile());
        database.open();
        // This constructor runs the statement at once, so there is no exec() call.
        QSqlQuery query(QStringLiteral("SELECT ip FROM LineDb ORDER BY ip"), database);
        while (query.next())
            ips << query.value(0).toString();
    }
    QSqlDatabase::removeDatabase(connection);
    return ips;
}

} // namespace

class LatencyTestLoopTest : public QObject {
    Q_OBJECT

    MainController* _controller = nullptr;
    FakeProbe _probe;
    QStringList _reports;

    QList<Line> stored() { return LineManageService::to()->uniqueLines(); }

private Q_SLOTS:
    void initTestCase() {
        // A run begun with startLatencyTest has no caller to throw to; its failure arrives here as
        // text.
        unhandled_error::setObserver([this](const QString& what) { _reports << what; });
    }

    void init() {
        _controller = registerMainPage();
        // Also drops the previous test's `during`, which may hold references to that test's local
        // variables.
        _probe = FakeProbe();
        _reports.clear();
        // The lambda points into this object, so cleanup() takes it out again after each test.
        platform().icmpEcho.answer = [this](QString ip) { return answerLikeThePing(&_probe, std::move(ip)); };
    }

    void cleanup() { platform().icmpEcho.answer = {}; }

    void cleanupTestCase() {
        unhandled_error::setObserver(nullptr);
        Registry::global().clear();
    }

    void probesOneLineAtATimeAndStoresEachAtOnce() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
        _probe.answers = {{"127.0.0.1", 35}, {"127.0.0.2", std::nullopt}, {"127.0.0.3", 1}};
        QList<Line> lines = stored();
        // Descending, so that the expected sequence .3, .2, .1 follows the list passed in and not
        // the order in which the lines were added.
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip > b.ip; });
        // What the line list showed while each probe ran.
        QStringList shownDuringProbes;
        _probe.during = [&](const QString& ip) {
            // A failing QVERIFY returns from the lambda only; the test function itself runs on.
            QVERIFY(_controller->isTestingDelay());
            QStringList shown;
            for (const char* other : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
                shown << delayIn("Line1", other).toString();
            shownDuringProbes << ip + ": " + shown.join(',');
        };
        QSignalSpy flag(_controller, &MainController::isTestingDelayChanged);

        awaitTask(_controller->updateLinesDelay(lines));

        QCOMPARE(_probe.probed, (QStringList{"127.0.0.3", "127.0.0.2", "127.0.0.1"}));
        QCOMPARE(_probe.mostAtOnce, 1);
        // Each entry was taken before that probe answered. While .3 runs nothing is stored (",,");
        // its 1 is there when .2 runs (",,1"); the missing reply of .2 has been stored as 9999 by
        // the time .1 runs (",9999,1").
        QCOMPARE(shownDuringProbes, (QStringList{"127.0.0.3: ,,", "127.0.0.2: ,,1", "127.0.0.1: ,9999,1"}));
        QCOMPARE(delayIn("Line1", "127.0.0.1"), QVariant(qint64(35)));
        QCOMPARE(delayIn("Line1", "127.0.0.2"), QVariant(qint64(9999)));
        QCOMPARE(delayIn("Line1", "127.0.0.3"), QVariant(qint64(1)));
        // Fastest first, the line without answer after them.
        QStringList order;
        for (const Line& line : groupNamed("Line1")->lines)
            order << line.ip;
        QCOMPARE(order, (QStringList{"127.0.0.3", "127.0.0.1", "127.0.0.2"}));
        // One change raises the flag and one clears it, however many lines are measured.
        QCOMPARE(flag.size(), 2);
        QVERIFY(!_controller->isTestingDelay());
    }

    void noLinesRaisesAndClearsTheFlag() {
        QSignalSpy flag(_controller, &MainController::isTestingDelayChanged);
        QSignalSpy reloads(LineManageService::to(), &LineManageService::lineGroupsChanged);

        awaitTask(_controller->updateLinesDelay({}));

        QCOMPARE(flag.size(), 2);
        QVERIFY(!_controller->isTestingDelay());
        QCOMPARE(reloads.size(), 0);
        QVERIFY(_probe.probed.isEmpty());
    }

    void lineInTwoGroupsIsProbedOnce() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2"});
        storeGroup("Line2", {"127.0.0.2", "127.0.0.3"});
        _probe.answers = {{"127.0.0.1", 10}, {"127.0.0.2", 20}, {"127.0.0.3", 30}};

        _controller->startLatencyTest();
        // Holds right after the call, so the flag is raised before the run first waits.
        QVERIFY(_controller->isTestingDelay());
        // A second start while the first runs is ignored, as the disabled button would be.
        _controller->startLatencyTest();
        QTRY_VERIFY(!_controller->isTestingDelay());

        // The two groups hold four entries for three addresses; a second run would have raised
        // this count as well.
        QCOMPARE(_probe.probed.size(), 3);
        QCOMPARE(_probe.probed.count("127.0.0.2"), 1);
        QCOMPARE(delayIn("Line1", "127.0.0.2"), QVariant(qint64(20)));
        QCOMPARE(delayIn("Line2", "127.0.0.2"), QVariant(qint64(20)));
        QVERIFY(_reports.isEmpty());
    }

    void storeFailureStopsTheTestAndClearsTheFlag() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
        _probe.answers = {{"127.0.0.1", 10}, {"127.0.0.2", 20}, {"127.0.0.3", 30}};
        QList<Line> lines = stored();
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip < b.ip; });
        _probe.during = [](const QString& ip) {
            // Writes break while .2 is being probed: the 10 of .1 is already stored, the 20 of .2
            // cannot be, and .3 is not probed any more.
            if (ip == "127.0.0.2")
                breakLineWrites();
        };

        QVERIFY_THROWS_EXCEPTION(LineStoreError, awaitTask(_controller->updateLinesDelay(lines)));

        QVERIFY(!_controller->isTestingDelay());
        QCOMPARE(_probe.probed, (QStringList{"127.0.0.1", "127.0.0.2"}));
        QCOMPARE(delayIn("Line1", "127.0.0.1"), QVariant(qint64(10)));
        QVERIFY(delayIn("Line1", "127.0.0.2").isNull());

        // Through the screens' entry the failure reaches the handler, and the button is usable again.
        _controller->startLatencyTest();
        // Writes are still broken, so this run fails too. Nothing awaits it, hence the polling for
        // its report.
        QTRY_COMPARE(_reports.size(), 1);
        QVERIFY(!_controller->isTestingDelay());
    }

    void selectedLineBecomesItsMeasuredCopy() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2"});
        _probe.answers = {{"127.0.0.1", 10}, {"127.0.0.2", 20}};
        const Line chosen = storedLine("Line1", "127.0.0.2");
        _controller->setSelectedLine(chosen);
        QSignalSpy selections(_controller, &MainController::selectedLineChanged);

        awaitTask(_controller->updateLinesDelay(stored()));

        // Two signals: the selection is first emptied and then set to the measured copy.
        QCOMPARE(selections.size(), 2);
        // Equality of lines leaves the delay out: chosen has none and still compares equal, so the
        // delay needs a check of its own.
        QCOMPARE(*_controller->selectedLine(), chosen);
        QCOMPARE(_controller->selectedLine()->delay, std::optional<qint64>(20));
    }

    void aResultForALineDeletedMeanwhileLeavesNoRecord() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2"});
        _probe.answers = {{"127.0.0.1", 10}, {"127.0.0.2", 20}};
        QList<Line> lines = stored();
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip < b.ip; });
        _probe.during = [&](const QString& ip) {
            // The user deletes the line, credentials and all, while it is being probed.
            if (ip == "127.0.0.1")
                awaitTask(
                    LineManageService::to()->removeLinesFromGroups({storedLine("Line1", ip).groupLineId()}));
        };

        awaitTask(_controller->updateLinesDelay(lines));

        // Looks at the records themselves, because a result written back for the deleted line
        // could leave one that no group shows.
        QCOMPARE(storedRecordIps(), QStringList{"127.0.0.2"});
        QCOMPARE(delayIn("Line1", "127.0.0.2"), QVariant(qint64(20)));
        QCOMPARE(groupNamed("Line1")->lines.size(), 1);
    }

    void aRenameWhileAResultIsStoredKeepsTheResult() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2"});
        _probe.answers = {{"127.0.0.1", 10}, {"127.0.0.2", 20}};
        _probe.answeredAtOnce = {"127.0.0.1"};
        QList<Line> lines = stored();
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip < b.ip; });

        // The first result is on its way to the store when the user types a new name.
        QCoro::Task<> testing = _controller->updateLinesDelay(lines);
        // The task has already run up to its first real wait. The probe of .1 answers without
        // suspending, so what is pending here is the write of its result.
        QVERIFY(delayIn("Line1", "127.0.0.1").isNull());
        // Not awaited, so the rename and the pending result overlap; the QTRY_VERIFY below polls
        // until the new name is visible.
        LineGroupActions().renameGroup(groupNamed("Line1")->idOrNull(), QStringLiteral("Office"));
        awaitTask(std::move(testing));
        QTRY_VERIFY(groupNamed("Office"));
        awaitTask(LineManageService::to()->refreshLineGroups());

        QCOMPARE(groupNames(), QStringList{"Office"});
        QCOMPARE(delayIn("Office", "127.0.0.1"), QVariant(qint64(10)));
        QCOMPARE(delayIn("Office", "127.0.0.2"), QVariant(qint64(20)));
    }

    void selectedLineDeletedMeanwhileStaysAsItWas() {
        storeGroup("Line1", {"127.0.0.1", "127.0.0.2"});
        _probe.answers = {{"127.0.0.1", 10}, {"127.0.0.2", 20}};
        const Line chosen = storedLine("Line1", "127.0.0.1");
        _controller->setSelectedLine(chosen);
        QList<Line> lines = stored();
        // Puts .2 first, so that .1, the selected line, is removed before its own probe would
        // start.
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip > b.ip; });
        bool removed = false;
        _probe.during = [&](const QString&) {
            // exchange returns the old value: false on the first probe, which goes on to remove
            // the line, and true on later ones, which stop here.
            if (std::exchange(removed, true))
                return;
            // Another operation interleaves with the test, as a merge or a removal may.
            awaitTask(LineManageService::to()->removeLinesFromGroups({chosen.groupLineId()}));
        };
        QSignalSpy selections(_controller, &MainController::selectedLineChanged);

        awaitTask(_controller->updateLinesDelay(lines));

        // With no stored copy to take over, the selection is not even emptied and filled again.
        QCOMPARE(selections.size(), 0);
        QCOMPARE(_controller->selectedLine()->delay, std::nullopt);
        QVERIFY(!_controller->isTestingDelay());
    }
};

// The moc include that follows is needed because a Q_OBJECT class is defined in this source file
// and not in a header.
VELMO_TEST_MAIN(LatencyTestLoopTest, QCoreApplication)
#include "latency_test_loop_test.moc"
