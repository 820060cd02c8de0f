#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QtTest>

using State = AccelerateService::ConnectState;

namespace {

constexpr int kStepTimeoutMs = 6000;
// More presses than the page has controls: a control not reached by then is not in the Tab order.
constexpr int kMostPresses = 60;

} // namespace

// The whole road with the keyboard alone, in the real window over the demo API and a fake engine: Tab
// to the importer, type and import, open the group, walk the lines with the arrows and choose one,
// test the latency, connect and disconnect; the management mode's dialog keeps the keyboard.
class KeyboardRoadTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    static AccelerateService* connection() { return AccelerateService::to(); }
    static MainController* controller() { return MainController::to(); }

    // The name of what has the keyboard: the focused item's own, or its nearest named ancestor's.
    QString focusedName() const {
        for (QQuickItem* item = _f.window()->activeFocusItem(); item; item = item->parentItem())
            if (!item->objectName().isEmpty())
                return item->objectName();
        return {};
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(_f.window(), key, modifiers);
    }

    // Tab (or Shift+Tab) until the named control has the keyboard, as a person tabs until they see it
    // framed; false when it never comes.
    bool tabTo(const QString& objectName, bool forward = true) {
        QStringList met;
        for (int i = 0; i < kMostPresses; ++i) {
            if (focusedName() == objectName && _f.window()->activeFocusItem()->isVisible())
                return true;
            press(forward ? Qt::Key_Tab : Qt::Key_Backtab);
            met << focusedName();
        }
        qWarning() << objectName << "never reached; met" << met.mid(0, 20);
        return false;
    }

    // The names met while tabbing `count` times from what has the keyboard now.
    QStringList tabOrder(int count, bool forward) {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            press(forward ? Qt::Key_Tab : Qt::Key_Backtab);
            names << focusedName();
        }
        return names;
    }

    QString focusedRowIp() const {
        QQuickItem* item = _f.window()->activeFocusItem();
        if (!item || item->objectName() != QStringLiteral("lineRow"))
            return {};
        QQuickItem* ip = test_support::find(item, QStringLiteral("lineIpText"));
        return ip ? ip->property("text").toString() : QString();
    }

    // The IPs of the rows that can be chosen, top to bottom, as a person sees them.
    QStringList usableRowIps() const {
        QList<QQuickItem*> rows;
        for (QQuickItem* row : test_support::findAll(_f.window()->contentItem(), QStringLiteral("lineRow")))
            if (row->isVisible() && row->property("hasAction").toBool())
                rows << row;
        std::sort(rows.begin(), rows.end(), [](QQuickItem* a, QQuickItem* b) {
            return test_support::sceneRect(a).top() < test_support::sceneRect(b).top();
        });
        QStringList ips;
        for (QQuickItem* row : rows)
            ips << test_support::find(row, QStringLiteral("lineIpText"))->property("text").toString();
        return ips;
    }

    bool focusFrameShown() const {
        QQuickItem* item = _f.window()->activeFocusItem();
        QQuickItem* frame = item ? test_support::find(item, QStringLiteral("focusFrame")) : nullptr;
        return frame && frame->isVisible() && frame->parentItem() == item;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        _f.startForTest();
        _f.platform.icmpEcho.answer = [](QString) -> QCoro::Task<std::optional<int>> { co_return 42; };
    }

    void cleanup() {
        _f.platform.icmpEcho.answer = {};
        _f.stopForTest();
    }

    // Tab goes through the first page's controls in reading order, Shift+Tab the other way round, and a
    // frame shows which one has the keyboard.
    void tabFollowsTheReadingOrder() {
        const QStringList reading{
            QStringLiteral("captionBuyButton"),    QStringLiteral("captionContactServiceButton"),
            QStringLiteral("captionMenuButton"),   QStringLiteral("captionMinimizeButton"),
            QStringLiteral("captionCloseButton"),  QStringLiteral("emptyLinesLink"),
            QStringLiteral("lineImportField"),     QStringLiteral("lineImportButton"),
            QStringLiteral("connectButton"),       QStringLiteral("infoTooltipAnchor"),
            QStringLiteral("purchaseBuyNowButton")};
        const QStringList forward = tabOrder(reading.size(), true);
        QCOMPARE(forward, reading);
        QVERIFY(focusFrameShown());
        // Round once more and back: the order is a ring, the same both ways.
        QCOMPARE(tabOrder(1, true).first(), reading.first());
        QStringList backward = tabOrder(reading.size() - 1, false);
        std::reverse(backward.begin(), backward.end());
        QCOMPARE(backward, reading.mid(1));
    }

    void wholeRoadByKeyboard() {
        QStringList probed;
        _f.platform.icmpEcho.answer = [&probed](QString ip) -> QCoro::Task<std::optional<int>> {
            probed << ip;
            co_return 42;
        };
        const QStringList links =
            _f.demo.sampleLinksText().split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(0, 4);
        QVERIFY(tabTo(QStringLiteral("lineImportField")));
        _f.type(links.join(QLatin1Char('\n')));
        QVERIFY(tabTo(QStringLiteral("lineImportButton")));
        press(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(LineManageService::to()->lineGroups().size(), 1, kStepTimeoutMs);
        // On a loaded machine the list builds the new group's header a few frames after the store.
        QTRY_VERIFY_WITH_TIMEOUT(_f.findShown(QStringLiteral("groupHeader")), kStepTimeoutMs);

        // The group opens from its header; the arrows walk the lines that can be chosen, top to bottom
        // and back, stopping at the group's header; Space chooses one.
        QVERIFY(tabTo(QStringLiteral("groupHeader")));
        press(Qt::Key_Return);
        QTRY_VERIFY(_f.rowOf(0));
        _f.waitForFrame();
        const QStringList usable = usableRowIps();
        QVERIFY2(usable.size() >= 2, qPrintable(usable.join(QLatin1Char(' '))));
        QStringList walked;
        for (int i = 0; i < usable.size() + 1; ++i) {
            press(Qt::Key_Down);
            walked << focusedRowIp();
        }
        QCOMPARE(walked, usable + QStringList{usable.last()});
        for (int i = 0; i < usable.size() - 1; ++i)
            press(Qt::Key_Up);
        QCOMPARE(focusedRowIp(), usable.first());
        press(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("groupHeader"));
        press(Qt::Key_Up);
        QCOMPARE(focusedName(), QStringLiteral("groupHeader"));
        press(Qt::Key_Down);
        press(Qt::Key_Down);
        QVERIFY(focusFrameShown());
        const QString chosen = focusedRowIp();
        QCOMPARE(chosen, usable.at(1));
        press(Qt::Key_Space);
        QVERIFY(controller()->selectedLine());
        QCOMPARE(controller()->selectedLine()->ip, chosen);

        QVERIFY(tabTo(QStringLiteral("latencyTestButton")));
        press(Qt::Key_Return);
        QTRY_VERIFY(probed.contains(chosen));
        QTRY_VERIFY(!controller()->isTestingDelay());

        QVERIFY(tabTo(QStringLiteral("connectButton"), false));
        press(Qt::Key_Space);
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::connected, kStepTimeoutMs);
        QCOMPARE(connection()->currentLineOrNull().value<Line>().ip, chosen);
        QCOMPARE(focusedName(), QStringLiteral("connectButton"));
        press(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::disconnected, kStepTimeoutMs);
    }

    // A dialog takes the keyboard when it opens; Tab and Shift+Tab go round its own controls only,
    // Escape does not close it, and Enter on its confirm button does what the button says.
    void dialogKeepsTheKeyboard() {
        _f.storeSampleGroup();
        // The list shows the group once it has laid itself out, as a person sees it before pressing.
        QVERIFY(_f.waitForShown(QStringLiteral("groupHeader")));
        const qsizetype stored = LineManageService::to()->allLines().size();
        QVERIFY(tabTo(QStringLiteral("lineSettingsButton")));
        press(Qt::Key_Return);
        QTRY_VERIFY(controller()->isManageMode());
        QVERIFY(_f.waitForShown(QStringLiteral("groupTickBox")));
        QVERIFY(tabTo(QStringLiteral("groupTickBox")));
        press(Qt::Key_Space);
        QTRY_VERIFY(!controller()->selectedLineIds().isEmpty());
        const qsizetype ticked = controller()->selectedLineIds().size();
        QVERIFY(tabTo(QStringLiteral("sheetDeleteButton")));
        press(Qt::Key_Return);
        QQuickItem* dialog = _f.waitForShown(QStringLiteral("deleteLinesDialog"));
        QVERIFY(dialog);

        const auto insideDialog = [&] {
            for (QQuickItem* item = _f.window()->activeFocusItem(); item; item = item->parentItem())
                if (item == dialog)
                    return true;
            return false;
        };
        QTRY_VERIFY(insideDialog());
        QStringList met;
        for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
            for (int i = 0; i < 7; ++i) {
                press(key);
                QVERIFY2(insideDialog(), qPrintable(focusedName()));
                met << focusedName();
            }
        }
        QVERIFY(met.contains(QStringLiteral("dialogConfirmButton")));
        QVERIFY(met.contains(QStringLiteral("dialogCancelButton")));
        QVERIFY(met.contains(QStringLiteral("dialogBackArrow")));
        press(Qt::Key_Escape);
        QTest::qWait(400);
        QVERIFY(_f.isShown(QStringLiteral("deleteLinesDialog")));

        QVERIFY(tabTo(QStringLiteral("dialogConfirmButton")));
        press(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(LineManageService::to()->allLines().size(), stored - ticked,
                                  kStepTimeoutMs);
    }
};

VELMO_TEST_MAIN(KeyboardRoadTest, VelmoApplication)

#include "keyboard_road_test.moc"
