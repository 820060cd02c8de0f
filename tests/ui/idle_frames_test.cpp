// The main window draws only while something on it moves: with nothing moving it draws no frame at
// all, and the latency test's busy icon turns while a test runs and stands still between tests.
#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "velmo_application.h"

#include <QCoroSignal>
#include <QtTest>

#include <atomic>

#include <optional>

namespace {

// Long enough for the busy icon (a turn every 500 ms) or a blinking cursor (500 ms) to draw.
constexpr int kWatchMs = 1200;
// The window may still be finishing what it started to draw (the list laying out, an image decoded).
constexpr int kSettleLimitMs = 10000;

// A latency probe that answers only when the test lets it.
class HeldProbe : public QObject {
    Q_OBJECT

public:
    int asked = 0;

    void release(std::optional<int> delay) { emit released(delay); }

Q_SIGNALS:
    void released(std::optional<int> delay);
};

class FrameCounter {
public:
    explicit FrameCounter(QQuickWindow* window) {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] { ++frames; }, Qt::DirectConnection);
    }
    std::atomic<int> frames = 0;
};

} // namespace

class IdleFramesTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    MainController* controller() const { return MainController::to(); }

    // Frames drawn over the watch once the window has come to rest; the rest is waited for at most
    // kSettleLimitMs, so a window that never rests shows up as frames in the watch.
    int framesAtRest() {
        FrameCounter counter(_f.window());
        QElapsedTimer settling;
        settling.start();
        int seen = -1;
        while (settling.elapsed() < kSettleLimitMs && seen != counter.frames) {
            seen = counter.frames;
            QTest::qWait(kWatchMs / 2);
        }
        counter.frames = 0;
        QTest::qWait(kWatchMs);
        return counter.frames;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() {
        _f.platform.icmpEcho.answer = {};
        _f.stopForTest();
    }

    void nothingMovingDrawsNothing_data() {
        QTest::addColumn<bool>("withGroup");
        QTest::addColumn<bool>("inManageMode");
        QTest::newRow("no group") << false << false;
        QTest::newRow("a group shown") << true << false;
        // The group name's blinking cursor hint shows only here.
        QTest::newRow("a group in management mode") << true << true;
    }

    void nothingMovingDrawsNothing() {
        QFETCH(bool, withGroup);
        QFETCH(bool, inManageMode);
        if (withGroup)
            _f.storeSampleGroup();
        if (inManageMode) {
            controller()->toggleManageMode();
            QVERIFY(_f.waitForShown(QStringLiteral("groupNameCursorHint")));
            // The cursor blinks: that is movement, and it draws.
            FrameCounter counter(_f.window());
            QTRY_VERIFY(counter.frames > 1);
            controller()->toggleManageMode();
        }
        QCOMPARE(framesAtRest(), 0);
    }

    void busyIconTurnsOnlyWhileATestRuns() {
        _f.storeSampleGroup();
        HeldProbe probe;
        _f.platform.icmpEcho.answer = [&probe](QString) -> QCoro::Task<std::optional<int>> {
            ++probe.asked;
            const std::optional<int> delay = co_await qCoro(&probe, &HeldProbe::released);
            co_return delay;
        };
        const double before = controller()->testDelayController();
        QCOMPARE(framesAtRest(), 0);
        QCOMPARE(controller()->testDelayController(), before);

        _f.clickShown(QStringLiteral("latencyTestButton"));
        QVERIFY(controller()->isTestingDelay());
        QQuickItem* icon = _f.waitForShown(QStringLiteral("latencyTestingIcon"));
        QVERIFY(icon);
        // It turns, from where the controller's busy phase stands, and the window draws it.
        FrameCounter counter(_f.window());
        const qreal angle = icon->rotation();
        QTRY_VERIFY(!qFuzzyCompare(icon->rotation(), angle));
        QCOMPARE(icon->rotation(), 360 * controller()->testDelayController());
        QTRY_VERIFY(counter.frames > 2);

        while (controller()->isTestingDelay()) {
            const int asked = probe.asked;
            probe.release(42);
            QTRY_VERIFY(probe.asked > asked || !controller()->isTestingDelay());
        }
        QVERIFY(!_f.isShown(QStringLiteral("latencyTestingIcon")));
        const double stoppedAt = controller()->testDelayController();
        QCOMPARE(framesAtRest(), 0);
        QCOMPARE(controller()->testDelayController(), stoppedAt);
    }
};

VELMO_TEST_MAIN(IdleFramesTest, VelmoApplication)
#include "idle_frames_test.moc"
