/*
 * Checks the main page's controller against a demo API server: connection progress, management
 * mode, line selection, expanded groups and the privacy gate at start-up. What lasts for the whole
 * run (software rendering, server address, settings store, error observer) is set once; each test
 * then gets a fresh registry and controller, and emptied records of reports and exits. After each
 * test, leftover dialogs and loading indicators are removed, and a request the server did not
 * expect fails the test. Progress tests leave calls running and let Outcomes note how each ended
 * while the test body goes on.
 */
#include "await_task.h"
#include "demo_api_server.h"
#include "main_page_fixture.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/dialog_util.h"
#include "utils/ping_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QVariantAnimation>

#include <algorithm>

#include <memory>
#include <optional>

using namespace main_page_fixture;

namespace {

// Keeps what a task completed with, and when relative to others, for a test that goes on meanwhile.
struct Outcomes {
    // One entry per finished task, in order of completion. A running task has none, so comparing
    // the whole list also proves that nothing else has ended.
    QStringList ended;

    // The lambda captures nothing: a coroutine keeps its parameters in its own frame, while
    // captures would die with the temporary lambda. It runs on after its own task is dropped, so
    // this object must outlive every tracked task.
    void track(QCoro::Task<bool> task, const QString& name) {
        [](QCoro::Task<bool> running, Outcomes* self, QString label) -> QCoro::Task<> {
            const bool result = co_await std::move(running);
            self->ended << label + (result ? ": reached" : ": superseded");
        }(std::move(task), this, name);
    }
};

// Line id first, then group id: a and b share group 1, c is in group 2. The plain object in
// screensTickByLineIdOrPlainObject repeats the numbers of c.
const LineId a(11, 1);
const LineId b(12, 1);
const LineId c(21, 2);

// The property hands QML a list of variants, so the expected ids are wrapped the same way before
// comparing.
QVariantList asVariants(const QList<LineId>& ids) {
    QVariantList list;
    for (const LineId& id : ids)
        list << QVariant::fromValue(id);
    return list;
}

Line lineIn(qint64 groupId, qint64 lineId) {
    auto header = std::make_shared<LineGroupHeader>();
    header->id = groupId;
    return Line(header, "127.0.0.1", 1080, "user", "pass", "feature", 1, "", "", 0, false, false, lineId);
}

} // namespace

class MainControllerTest : public QObject {
    Q_OBJECT

    DemoApiServer _demo;
    MainController* _controller = nullptr;
    QStringList _reports;
    // Statuses passed to the exit hook set in init; the hook only records them, so the test
    // process goes on.
    QList<int> _exits;

    // Looks the animation up by object name among the controller's children, so renaming it there
    // makes this return null.
    QVariantAnimation* progressController() const {
        return _controller->findChild<QVariantAnimation*>("progressController");
    }

    // Answers the privacy dialog on top once it is a new one; false when none came.
    bool answerPrivacyDialog(bool agree, int* lastId) {
        // Comparing ids keeps a dialog that is still on top from being answered twice. The caller
        // starts with 0, which matches no dialog as long as ids differ from 0.
        const bool opened = QTest::qWaitFor([&] {
            const QList<DialogUtil::OpenDialog> open = DialogUtil::instance()->openDialogs();
            return !open.isEmpty() && open.last().id != *lastId;
        });
        if (!opened)
            return false;
        *lastId = DialogUtil::instance()->openDialogs().last().id;
        if (agree)
            DialogUtil::instance()->pressConfirm(*lastId);
        else
            DialogUtil::instance()->pressCancel(*lastId);
        return true;
    }

private Q_SLOTS:
    void initTestCase() {
        // Qt wants the graphics API chosen before the first window exists. The software renderer
        // needs no GPU for the window opened in the focus test.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QVERIFY2(_demo.listen(), qPrintable(_demo.errorString()));
        AppConfig config = AppConfig::defaults();
        config.apiBaseUrl = _demo.baseUrl();
        AppConfig::setCurrent(config);
        // Blocks until the store is open, because privacyGateComesFirst reads and writes settings
        // without waiting for it.
        QCoro::waitFor(SettingsStore::global().open(QStringLiteral("VelmoProxy")));
        unhandled_error::setObserver([this](const QString& what) { _reports << what; });
    }

    void init() {
        _controller = registerMainPage();
        _controller->setExitProcess([this](int status) { _exits << status; });
        // Emptied after the registry is rebuilt, so that whatever was recorded during the
        // rebuilding does not count for the test.
        _reports.clear();
        _exits.clear();
        _demo.reset();
    }

    void cleanup() {
        // Dialogs belong to a process-wide instance: one left open here would be the topmost in
        // the next test.
        while (!DialogUtil::instance()->openDialogs().isEmpty())
            DialogUtil::closeTopmost();
        ToastLoadingUtil::removeAllLoading();
        // value(0) gives a default-made entry on an empty list, where [0] would be out of range;
        // the message may be evaluated even when the check passes.
        QVERIFY2(_demo.unexpectedRequests().isEmpty(),
                 qPrintable(_demo.unexpectedRequests().value(0).reason));
    }

    void cleanupTestCase() {
        // The observer captured this object, so it must be taken out before the object goes; a
        // later report would write to a dead list.
        unhandled_error::setObserver(nullptr);
        Registry::global().clear();
    }

    // ---- observables as they start

    void startsWithNothingChosen() {
        QCOMPARE(_controller->importController()->text(), QString());
        QCOMPARE(_controller->progressAnimation(), 0.0);
        QCOMPARE(_controller->isTestingDelay(), false);
        QCOMPARE(_controller->isManageMode(), false);
        // Read by name, as QML does: an empty optional has to show there as null, not as a
        // default-made line.
        QVERIFY(_controller->property("manageFocusedLine").isNull());
        QVERIFY(_controller->property("selectedLine").isNull());
        QVERIFY(_controller->property("selectedLineIds").toList().isEmpty());
        QVERIFY(_controller->property("expandedGroupIds").toList().isEmpty());
    }

    void busyAnimationStandsStillWithoutATest() {
        auto* animation = _controller->findChild<QVariantAnimation*>("testDelayController");
        QVERIFY(animation);
        QCOMPARE(animation->duration(), 500);
        // A loop count of -1 means endless in Qt, so once started this animation runs until it is
        // stopped.
        QCOMPARE(animation->loopCount(), -1);
        // A running animation would have the window draw frames all the time; the latency test starts it.
        QVERIFY(animation->state() != QAbstractAnimation::Running);
        const double before = _controller->testDelayController();
        QTest::qWait(300);
        QCOMPARE(_controller->testDelayController(), before);
        QVERIFY(!_controller->isTestingDelay());
    }

    // ---- progress

    void progressMovesLinearlyToEachValue() {
        // Each step starts where the last one ended, and the duration is 1000 ms times the
        // distance: 0 to 0.68 takes 680, 0.68 to 1 takes 320, 1 to 0.6 takes 400, 0.6 to 0 takes
        // 600. Changing the order changes the expected durations.
        struct Step {
            double to;
            int durationMs;
        };
        // The connection's own sequence: connecting, connected, disconnecting, disconnected.
        for (const Step step : {Step{0.68, 680}, Step{1.0, 320}, Step{0.6, 400}, Step{0.0, 600}}) {
            const double from = _controller->progressAnimation();
            QList<double> shown;
            const QMetaObject::Connection watching =
                connect(_controller, &MainController::progressAnimationChanged, this,
                        [&] { shown << _controller->progressAnimation(); });
            // A failing check returns from the function early. The guard disconnects on that way
            // too, before the list the slot refers to is destroyed.
            const auto stopWatching = qScopeGuard([&] { disconnect(watching); });
            Outcomes outcomes;
            outcomes.track(_controller->setProgress(step.to), "call");
            // No event loop turn lies between the call and this line, so setProgress must set the
            // duration before it first suspends.
            QCOMPARE(progressController()->duration(), step.durationMs);
            QTRY_COMPARE(outcomes.ended, QStringList{"call: reached"});

            QCOMPARE(_controller->progressAnimation(), step.to);
            QVERIFY2(shown.size() > 2, "the progress moves through values between");
            // The comparison is strict, so a change signal that repeats a value fails as well as
            // one in the wrong direction.
            for (int i = 1; i < shown.size(); ++i)
                QVERIFY2(step.to > from ? shown[i] > shown[i - 1] : shown[i] < shown[i - 1],
                         qPrintable(QString("from %1 to %2: %3 after %4")
                                        .arg(from)
                                        .arg(step.to)
                                        .arg(shown[i])
                                        .arg(shown[i - 1])));
        }
    }

    void laterCallSupersedesTheRunningOne() {
        Outcomes outcomes;
        outcomes.track(_controller->setProgress(0.68), "to 0.68");
        QTRY_VERIFY(_controller->progressAnimation() > 0.1);
        // The event loop does not turn between this read and the next call, so the second
        // animation starts from exactly this value.
        const double at = _controller->progressAnimation();

        outcomes.track(_controller->setProgress(0.6), "to 0.6");
        // The superseded caller hears of it in the next turn of the event loop, not when its own
        // animation would have ended.
        QCoreApplication::processEvents();
        QCOMPARE(outcomes.ended, QStringList{"to 0.68: superseded"});
        // The distance counts from where the progress stood, not from the abandoned target: from
        // 0.15 to 0.6 it is 450 ms, not the 80 ms between 0.68 and 0.6.
        QCOMPARE(progressController()->duration(), qRound(qAbs(0.6 - at) * 1000));

        QTRY_COMPARE(outcomes.ended, (QStringList{"to 0.68: superseded", "to 0.6: reached"}));
        QCOMPARE(_controller->progressAnimation(), 0.6);
    }

    // A disconnect while the progress runs from 0.68 to 1: the connected handler goes no further and
    // the progress turns back at once.
    void supersededCallerStopsWhereItIs() {
        QCOMPARE(awaitTask(_controller->setProgress(0.68)), true);
        QStringList steps;
        // Whatever follows the await may run only when 1 was really reached; a superseded call
        // gives false and the handler leaves before adding its step.
        auto connectedHandler = [](MainController* controller, QStringList* done) -> QCoro::Task<> {
            QCoro::Task<bool> moving = controller->setProgress(1);
            if (!co_await std::move(moving))
                co_return;
            *done << "start time stored";
        };
        connectedHandler(_controller, &steps);
        // Past 0.75 the second animation is surely under way, with about 250 ms left before it
        // would reach 1.
        QTRY_VERIFY(_controller->progressAnimation() > 0.75);
        QList<double> shown;
        // Connected only now, so the values on the way up are not recorded and the list holds just
        // the way down.
        const QMetaObject::Connection watching =
            connect(_controller, &MainController::progressAnimationChanged, this,
                    [&] { shown << _controller->progressAnimation(); });
        const auto stopWatching = qScopeGuard([&] { disconnect(watching); });
        const double turnedAt = _controller->progressAnimation();

        QCOMPARE(awaitTask(_controller->setProgress(0.6)), true);

        QVERIFY(steps.isEmpty());
        QVERIFY(!shown.isEmpty());
        // The first value may equal the turning point but not exceed it; a higher one would mean
        // that the old animation still moved.
        QVERIFY2(shown.first() <= turnedAt, qPrintable(QString::number(shown.first())));
        // Read from the back, a falling list rises: 0.74, 0.7, 0.6 becomes 0.6, 0.7, 0.74. Equal
        // neighbours are allowed here.
        QVERIFY(std::is_sorted(shown.rbegin(), shown.rend()));
        QCOMPARE(_controller->progressAnimation(), 0.6);
    }

    // A fresh controller stands at 0. No event loop turn comes before the check, so the task must
    // already be complete when setProgress returns, without starting an animation.
    void valueAlreadyReachedCompletesAtOnce() {
        Outcomes outcomes;
        outcomes.track(_controller->setProgress(0), "same");
        QCOMPARE(outcomes.ended, QStringList{"same: reached"});
        QCOMPARE(progressController()->state(), QAbstractAnimation::Stopped);
    }

    void waiterIsReleasedWhenTheControllerGoes() {
        // Made by hand instead of through the registry, so that the test decides when it is
        // destroyed; onInit is therefore called here too.
        auto controller = std::make_unique<MainController>(*PingUtil::to(), nullptr);
        controller->onInit();
        Outcomes outcomes;
        outcomes.track(controller->setProgress(1), "to 1");
        // Destroys the controller while a caller still waits. The caller must be resumed with
        // false on the next turn instead of staying suspended for good.
        controller.reset();
        QCoreApplication::processEvents();
        QCOMPARE(outcomes.ended, QStringList{"to 1: superseded"});
    }

    // ---- management mode

    void managementModeStartsAndEndsEmpty_data() {
        // Each row runs its actions in order on a fresh controller. Whichever way it ends, no tick
        // and no focused line may be left.
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<bool>("isManageMode");
        QTest::newRow("enter") << QStringList{"toggle"} << true;
        QTest::newRow("enter, leave") << QStringList{"toggle", "toggle"} << false;
        QTest::newRow("enter, tick, focus, leave")
            << QStringList{"toggle", "tick", "focus", "toggle"} << false;
        QTest::newRow("enter, tick, focus, enter again")
            << QStringList{"toggle", "tick", "focus", "toggle", "toggle"} << true;
        QTest::newRow("enter, tick, focus, close")
            << QStringList{"toggle", "tick", "focus", "close"} << false;
        // Lines can be ticked and focused without the mode being on; closing must clear them all
        // the same.
        QTest::newRow("close outside the mode") << QStringList{"tick", "focus", "close"} << false;
    }

    void managementModeStartsAndEndsEmpty() {
        QFETCH(QStringList, actions);
        QFETCH(bool, isManageMode);
        // A name outside these four does nothing and fails nothing, so a misspelt action in a row
        // would go unnoticed.
        for (const QString& action : actions) {
            if (action == "toggle")
                _controller->toggleManageMode();
            else if (action == "close")
                _controller->closeManageMode();
            else if (action == "tick")
                _controller->manageOnSelectLines(false, QList<LineId>{a, b});
            else if (action == "focus")
                _controller->setManageFocusedLine(lineIn(1, 11));
        }
        QCOMPARE(_controller->isManageMode(), isManageMode);
        QVERIFY(_controller->selectedLineIds().isEmpty());
        QVERIFY(!_controller->manageFocusedLine());
    }

    void tickingFollowsThePreviousState_data() {
        QTest::addColumn<bool>("wereSelected");
        QTest::addColumn<QList<LineId>>("ids");
        QTest::addColumn<QList<LineId>>("expected");
        // a is ticked before each row.
        QTest::newRow("untick a and b") << true << QList<LineId>{a, b} << QList<LineId>{};
        // a is ticked already and must not be entered a second time.
        QTest::newRow("tick a and b") << false << QList<LineId>{a, b} << QList<LineId>{a, b};
        // Earlier ticks keep their place and new ones follow in the order given, hence a, c, b and
        // not a, b, c.
        QTest::newRow("tick c, b") << false << QList<LineId>{c, b} << QList<LineId>{a, c, b};
        QTest::newRow("untick c, not ticked") << true << QList<LineId>{c} << QList<LineId>{a};
        QTest::newRow("nothing") << false << QList<LineId>{} << QList<LineId>{a};
    }

    void tickingFollowsThePreviousState() {
        QFETCH(bool, wereSelected);
        QFETCH(QList<LineId>, ids);
        QFETCH(QList<LineId>, expected);
        _controller->manageOnSelectLines(false, QList<LineId>{a});
        // Attached after the first tick, so that only the call under test is counted.
        QSignalSpy changes(_controller, &MainController::selectedLineIdsChanged);

        _controller->manageOnSelectLines(wereSelected, ids);

        QCOMPARE(_controller->selectedLineIds(), expected);
        QCOMPARE(_controller->property("selectedLineIds").toList(), asVariants(expected));
        // One signal per call that changes something, however many lines it adds: "tick c, b"
        // expects 1, while "nothing" and "untick c, not ticked" leave just a and expect 0.
        QCOMPARE(changes.size(), expected == QList<LineId>{a} ? 0 : 1);
        for (const LineId& id : {a, b, c})
            QCOMPARE(_controller->isLineSelected(id.lineId, id.groupId), expected.contains(id));
    }

    void screensTickByLineIdOrPlainObject() {
        QVariantMap plain{{"lineId", 21}, {"groupId", 2}};
        // Invoked by name through the meta-object with a QVariantList, the way a call from QML
        // arrives, not through the typed overload used elsewhere.
        QVERIFY(
            QMetaObject::invokeMethod(_controller, "manageOnSelectLines", Q_ARG(bool, false),
                                      Q_ARG(QVariantList, (QVariantList{QVariant::fromValue(a), plain}))));
        QCOMPARE(_controller->selectedLineIds(), (QList<LineId>{a, c}));

        // One entry that is no line id rejects the whole call: a is valid and comes first, yet it
        // stays ticked, and a single report is made.
        QVERIFY(QMetaObject::invokeMethod(_controller, "manageOnSelectLines", Q_ARG(bool, true),
                                          Q_ARG(QVariantList, (QVariantList{QVariant::fromValue(a), "b"}))));
        QCOMPARE(_controller->selectedLineIds(), (QList<LineId>{a, c}));
        QCOMPARE(_reports.size(), 1);
    }

    void screensChooseALineOrNone() {
        const Line line = lineIn(3, 7);
        QVERIFY(_controller->setProperty("selectedLine", QVariant::fromValue(line)));
        QCOMPARE(_controller->selectedLine(), std::optional<Line>(line));
        QCOMPARE(_controller->property("selectedLine").value<Line>(), line);
        QVERIFY(_controller->setProperty("manageFocusedLine", QVariant::fromValue(line)));
        QCOMPARE(_controller->manageFocusedLine(), std::optional<Line>(line));

        // A value of the wrong type leaves the earlier choice in place and is reported once.
        _controller->setProperty("selectedLine", QStringLiteral("not a line"));
        QCOMPARE(_controller->selectedLine(), std::optional<Line>(line));
        QCOMPARE(_reports.size(), 1);

        // QML has two ways to say none: null arrives as a variant holding nullptr, undefined as an
        // invalid variant. Both must clear the line.
        QVERIFY(_controller->setProperty("selectedLine", QVariant::fromValue(nullptr)));
        QVERIFY(!_controller->selectedLine());
        QVERIFY(_controller->setProperty("manageFocusedLine", QVariant()));
        QVERIFY(!_controller->manageFocusedLine());
    }

    void enteringTheModeTakesTheKeyboardFocus() {
        // Declared before the window, so it is destroyed after it; QML objects must not outlive
        // their engine.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(
            "import QtQuick\n"
            "Window { width: 300; height: 100; visible: true\n"
            "  TextInput { objectName: \"importer\"; width: 200; height: 30; text: \"socks://\" } }",
            QUrl());
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QQuickItem* field = test_support::find(window->contentItem(), "importer");
        field->forceActiveFocus();
        QVERIFY(field->hasActiveFocus());

        _controller->toggleManageMode();
        QVERIFY(!field->hasActiveFocus());

        // The toggle took the focus, so the field gets it back before closeManageMode is tried.
        field->forceActiveFocus();
        _controller->closeManageMode();
        QVERIFY2(field->hasActiveFocus(), "only entering or leaving by the toggle takes the focus");
    }

    void groupsOpenAndCloseByTheirHeader() {
        QSignalSpy changes(_controller, &MainController::expandedGroupIdsChanged);
        _controller->toggleGroupExpanded(5);
        _controller->toggleGroupExpanded(7);
        QVERIFY(_controller->isGroupExpanded(5));
        QVERIFY(_controller->isGroupExpanded(7));
        QVERIFY(!_controller->isGroupExpanded(6));
        _controller->toggleGroupExpanded(5);
        QVERIFY(!_controller->isGroupExpanded(5));
        QCOMPARE(_controller->property("expandedGroupIds").toList(), QVariantList{qint64(7)});
        // Opening 5, opening 7 and closing 5 make three signals; asking about a group makes none.
        QCOMPARE(changes.size(), 3);
    }

    // ---- start-up completion (the whole of it in a real window: tests/ui/startup_completion_test)

    void privacyGateComesFirst_data() {
        QTest::addColumn<bool>("agreedBefore");
        QTest::addColumn<QList<bool>>("answers"); // true: "Agree"
        QTest::addColumn<bool>("agreedAfter");
        QTest::newRow("first start, agree") << false << QList<bool>{true} << true;
        // A first refusal is not final: it leads to another dialog, where agreeing still counts.
        // Only the third refusal in the next row ends in an exit.
        QTest::newRow("disagree, agree") << false << QList<bool>{false, true} << true;
        QTest::newRow("disagree twice, decline and exit")
            << false << QList<bool>{false, false, false} << false;
        QTest::newRow("agreed before") << true << QList<bool>{} << true;
    }

    void privacyGateComesFirst() {
        QFETCH(bool, agreedBefore);
        QFETCH(QList<bool>, answers);
        QFETCH(bool, agreedAfter);
        // The settings store stays open across rows, so without this write the answer of the
        // previous row would decide this one.
        settings::agreedPrivacy().write(agreedBefore);
        // When the loading indicator came and went, and how many requests the API had seen by then.
        QStringList indicator;
        const QMetaObject::Connection watching =
            connect(ToastLoadingUtil::instance(), &ToastLoadingUtil::loadingVisibleChanged, this, [&] {
                indicator << QStringLiteral("%1 after %2 requests")
                                 .arg(ToastLoadingUtil::instance()->loadingVisible() ? "shown" : "removed")
                                 .arg(_demo.requests().size());
            });
        // The indicator's instance is process-wide and cleanup removes loadings later, when the
        // list the slot writes to is already gone.
        const auto stopWatching = qScopeGuard([&] { disconnect(watching); });

        // As after the main page's first frame.
        Registry::global().frameSwapped();

        int lastDialog = 0;
        for (bool agree : answers) {
            // The checks below follow the press without an event loop turn between, so they hold
            // even for the answer that agrees.
            QVERIFY(answerPrivacyDialog(agree, &lastDialog));
            QVERIFY2(_demo.requests().isEmpty(), "no request before the privacy terms are accepted");
            QVERIFY(!Registry::global().isRegistered<DeviceService>());
        }
        if (!agreedAfter) {
            QTRY_COMPARE(_exits, QList<int>{0});
            QCOMPARE(settings::agreedPrivacy().read(), false);
            // That nothing happens cannot be waited for, so a stray request gets 200 ms to show
            // up.
            QTest::qWait(200);
            QVERIFY(_demo.requests().isEmpty());
            QVERIFY(!Registry::global().isRegistered<DeviceService>());
            QVERIFY(indicator.isEmpty());
            QCOMPARE(DialogUtil::instance()->openDialogs().size(), 0);
            return;
        }
        QTRY_COMPARE(_demo.requests().size(), 2);
        QCOMPARE(settings::agreedPrivacy().read(), true);
        QCOMPARE(_demo.requests()[0].path, QString("/api/ip/getIpAddressAndRegion"));
        QCOMPARE(_demo.requests()[1].path, QString("/api/version/getVersionApp"));
        QVERIFY(Registry::global().isCreated<DeviceService>());
        // The very first request must carry the id, so the device service has to exist before it
        // is sent.
        QCOMPARE(_demo.requests()[0].headers.value("deviceid"), DeviceService::to()->deviceId().toUtf8());
        // The indicator covers the address lookup only: it appears before any request and goes
        // before the version request arrives.
        QCOMPARE(indicator, (QStringList{"shown after 0 requests", "removed after 1 requests"}));
        QCOMPARE(UserService::to()->ipAddress(), std::optional<QString>("127.0.0.1"));
        // The quiet version check has run to its end: the demo offers a newer version.
        QTRY_COMPARE(DialogUtil::instance()->openDialogs().size(), 1);
        QVERIFY(_exits.isEmpty());
        QVERIFY2(_reports.isEmpty(), qPrintable(_reports.join('\n')));
    }
};

// A QGuiApplication is needed because one test opens a real window.
VELMO_TEST_MAIN(MainControllerTest, QGuiApplication)
#include "main_controller_test.moc"
