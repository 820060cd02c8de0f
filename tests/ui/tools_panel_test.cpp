/*
 * Drives the tools cards of the main window with real hovers and clicks, then reads back what is
 * drawn. Each test gets a freshly started window from init() and loses it in cleanup(), so a test
 * that needs lines stores the sample group itself. The fixture's platform stands in for the
 * outside world: opened addresses are recorded, and the latency probe answers with whatever a test
 * installs. HeldProbe uses that to keep a latency test suspended while the button and spinner are
 * checked.
 */
#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "platform/url_opener.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QCoroSignal>
#include <QCursor>
#include <QtTest>

#include <optional>

namespace {

using test_support::sceneRect;

// Passed to storedLine() to pick a line out of the sample group, so the values have to keep
// matching what the fixture stores; 1 is left out here.
enum SampleLine { losAngeles = 0, london = 2, tokyo = 3 };

const QUrl kBuyPage(QStringLiteral("http://127.0.0.1:8932/en/static-residential-proxies"));
const QColor kLink("#BC86FF");

// A latency probe that answers only when the test lets it, one probe at a time.
class HeldProbe : public QObject {
    Q_OBJECT

public:
    // One entry for each probe that has begun, in starting order, so its size tells how far a
    // latency test has come.
    QStringList asked;

    // Resumes the coroutine that is waiting on the signal at this moment. An answer emitted while
    // none waits is lost, so wait for asked to grow before calling this.
    void release(std::optional<int> delay) { emit released(delay); }

Q_SIGNALS:
    void released(std::optional<int> delay);
};

} // namespace

class ToolsPanelTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    MainController* controller() const { return MainController::to(); }

    // Gathers the ids first and removes them in one call. The caller looks at the cards straight
    // afterwards without retrying, so the removal has to be finished when this returns.
    void removeAllGroups() {
        QList<LineId> all;
        for (const Line& line : LineManageService::to()->allLines())
            all << line.groupLineId();
        awaitTask(LineManageService::to()->removeLinesFromGroups(all));
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() {
        // The installed answer may refer to a probe local to the test that just returned. It is
        // dropped before the window stops, so nothing run during the stop can call it; this also
        // covers a test that left early on a failed check.
        _f.platform.icmpEcho.answer = {};
        _f.stopForTest();
    }

    // Without any group the two cards give way to the purchase card, and come back with the first group.
    void cardsFollowTheGroups() {
        RecordingUrlOpener& opener = _f.platform.urlOpener;
        QQuickItem* purchase = _f.findShown(QStringLiteral("purchaseCard"));
        QVERIFY(purchase);
        QCOMPARE(purchase->height(), 108.0);
        QVERIFY(!_f.isShown(QStringLiteral("latencyCard")));
        QVERIFY(!_f.isShown(QStringLiteral("moreCard")));
        QCOMPARE(_f.textOf(QStringLiteral("purchaseCardText")),
                 QStringLiteral("Unlock more efficient and stable line resources with exclusive discounts, "
                                "available only on the \nVelmoProxy website!"));
        QQuickItem* buyNow = _f.findShown(QStringLiteral("purchaseBuyNowButton"));
        QCOMPARE(buyNow->size(), QSizeF(100, 28));
        QQuickItem* fill = _f.findShown(QStringLiteral("purchaseBuyNowFill"));
        QCOMPARE(colorOf(fill), QColor("#4A4750"));
        QCOMPARE(borderWidthOf(fill), 0.0);
        _f.moveOver(buyNow);
        QCOMPARE(colorOf(fill), QColor("#2C2A2E"));
        QCOMPARE(borderWidthOf(fill), 1.0);
        _f.click(buyNow);
        QTRY_COMPARE(opener.opened, QList<QUrl>{kBuyPage});
        _f.saveScreenshot(QStringLiteral("tools-purchase-card"));

        _f.storeSampleGroup();
        QVERIFY(!_f.isShown(QStringLiteral("purchaseCard")));
        QQuickItem* latency = _f.findShown(QStringLiteral("latencyCard"));
        QQuickItem* more = _f.findShown(QStringLiteral("moreCard"));
        QVERIFY(latency && more);
        // The two cards share a row 703 wide with a gap of 20: each is (703 - 20) / 2 = 341.5
        // wide. The left one starts at x = 495, the right one at 495 + 361.5 = 856.5 and ends at
        // 1198, which is 495 + 703. Both have their top at y = 362.
        QCOMPARE(sceneRect(latency), QRectF(413 + 82, 80 + 82 + 180 + 20, (703 - 20) / 2.0, 124));
        QCOMPARE(sceneRect(more),
                 QRectF(413 + 82 + (703 + 20) / 2.0, 80 + 82 + 180 + 20, (703 - 20) / 2.0, 124));
        QCOMPARE(colorOf(latency), QColor("#171717"));
        QCOMPARE(latency->property("radius").toInt(), 12);
        QCOMPARE(_f.textOf(QStringLiteral("moreCardText")),
                 QStringLiteral("Unlock more efficient and stable line resources with \nexclusive discounts, "
                                "available only on the VelmoProxy \nwebsite!"));

        removeAllGroups();
        QVERIFY(_f.isShown(QStringLiteral("purchaseCard")));
        QVERIFY(!_f.isShown(QStringLiteral("latencyCard")));
    }

    void latencyText_data() {
        QTest::addColumn<bool>("isSelected");
        QTest::addColumn<std::optional<qint64>>("delay");
        QTest::addColumn<QString>("shown");

        QTest::newRow("no selected line") << false << std::optional<qint64>() << "-";
        QTest::newRow("not measured yet") << true << std::optional<qint64>() << "-";
        QTest::newRow("fast") << true << std::optional<qint64>(1) << "1 ms";
        QTest::newRow("typical") << true << std::optional<qint64>(135) << "135 ms";
        // This row and the next fix the boundary: 9998 is still printed as a number, while 9999
        // and everything tried above it reads as a timeout.
        QTest::newRow("just below no answer") << true << std::optional<qint64>(9998) << "9998 ms";
        QTest::newRow("no answer") << true << std::optional<qint64>(9999) << "Timeout";
        QTest::newRow("beyond no answer") << true << std::optional<qint64>(12000) << "Timeout";
    }

    void latencyText() {
        QFETCH(bool, isSelected);
        QFETCH(std::optional<qint64>, delay);
        QFETCH(QString, shown);
        _f.storeSampleGroup();
        if (isSelected) {
            // The delay is set on a local Line and reaches the text only through the selection, so
            // the text has to follow the selected line.
            Line line = _f.storedLine(london);
            line.delay = delay;
            controller()->setSelectedLine(line);
        }
        QCOMPARE(_f.textOf(QStringLiteral("latencyText")), shown);
    }

    // One click starts one test of every distinct line; the button spins and refuses until it ends.
    void latencyTestRunsOnceWithSpinner() {
        _f.storeSampleGroup();
        controller()->setSelectedLine(_f.storedLine(tokyo));
        HeldProbe probe;
        // The address is taken by value because the coroutine's frame must keep it across the
        // suspension. It is noted before the co_await, so once asked has grown the probe is
        // already waiting for release().
        _f.platform.icmpEcho.answer = [&probe](QString ip) -> QCoro::Task<std::optional<int>> {
            probe.asked << ip;
            const std::optional<int> delay = co_await qCoro(&probe, &HeldProbe::released);
            co_return delay;
        };
        QQuickItem* button = _f.findShown(QStringLiteral("latencyTestButton"));
        QCOMPARE(button->size(), QSizeF(100, 28));
        QQuickItem* fill = _f.findShown(QStringLiteral("latencyTestButtonFill"));
        QCOMPARE(colorOf(fill), QColor("#5C16B4"));
        QVERIFY(!_f.isShown(QStringLiteral("latencyTestingIcon")));
        _f.moveOver(button);
        QCOMPARE(colorOf(fill), QColor("#9540FF"));

        _f.click(button);
        QVERIFY(controller()->isTestingDelay());
        // Only the first line has been asked, since its probe is still held: the lines are probed
        // one after another, not together.
        QCOMPARE(probe.asked.size(), 1);
        QQuickItem* spinner = _f.findShown(QStringLiteral("latencyTestingIcon"));
        QVERIFY(spinner);
        QCOMPARE(spinner->size(), QSizeF(12, 12));
        const qreal angle = spinner->rotation();
        QTRY_VERIFY(!qFuzzyCompare(spinner->rotation(), angle));
        // While it runs the button has no action: the arrow, the usual colours, and clicks do nothing.
        QCOMPARE(test_support::find(button, QStringLiteral("tapDetectorPointer"))->cursor().shape(),
                 Qt::ArrowCursor);
        // The pointer has not left the button since moveOver(), so a button that still took clicks
        // would show the hover colour #9540FF here.
        QCOMPARE(colorOf(fill), QColor("#5C16B4"));
        _f.saveScreenshot(QStringLiteral("tools-latency-testing"));
        _f.click(button);
        QCOMPARE(probe.asked.size(), 1);

        const int lines = int(LineManageService::to()->uniqueLines().size());
        for (int answered = 0; answered < lines; ++answered) {
            // Waiting for the next probe before releasing it keeps the answer from being emitted
            // with nobody listening, which would leave the test run hanging.
            QTRY_COMPARE(probe.asked.size(), answered + 1);
            QVERIFY(_f.isShown(QStringLiteral("latencyTestingIcon")));
            // Every line gets its own delay, 42, 43, 44 and so on, so the text at the end reveals
            // whose result is displayed.
            probe.release(42 + answered);
        }
        QTRY_VERIFY(!controller()->isTestingDelay());
        QVERIFY(!_f.isShown(QStringLiteral("latencyTestingIcon")));
        // Probes are answered in the order of uniqueLines(), so the position gives the delay: at
        // index 2 the text must be "44 ms".
        const int tokyoAt = int(LineManageService::to()->uniqueLines().indexOf(_f.storedLine(tokyo)));
        QCOMPARE(_f.textOf(QStringLiteral("latencyText")), QStringLiteral("%1 ms").arg(42 + tokyoAt));
        QCOMPARE(test_support::find(button, QStringLiteral("tapDetectorPointer"))->cursor().shape(),
                 Qt::PointingHandCursor);
    }

    void moreCardBuyNowLink() {
        _f.storeSampleGroup();
        RecordingUrlOpener& opener = _f.platform.urlOpener;
        QQuickItem* link = _f.findShown(QStringLiteral("moreBuyNowLink"));
        QQuickItem* underline = _f.findShown(QStringLiteral("moreBuyNowUnderline"));
        QCOMPARE(underline->size(), QSizeF(70, 1));
        // The underline is hidden by full transparency and keeps its size, so it can be found and
        // measured before the pointer arrives.
        QCOMPARE(colorOf(underline).alpha(), 0);

        _f.moveOver(link);
        QCOMPARE(colorOf(underline), kLink);
        _f.saveScreenshot(QStringLiteral("tools-buy-now-hovered"));
        _f.moveAway();
        QCOMPARE(colorOf(underline).alpha(), 0);

        _f.click(_f.findShown(QStringLiteral("moreBuyNowButton")));
        QTRY_COMPARE(opener.opened, QList<QUrl>{kBuyPage});
    }
};

VELMO_TEST_MAIN(ToolsPanelTest, VelmoApplication)
#include "tools_panel_test.moc"
