// One open group of 2,000 lines, as a reseller holds them: the list builds only the rows in sight, and a
// person still reaches every line by the wheel and by the keyboard.
#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "scale_line_groups.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QtTest>

namespace {

using test_support::findAll;
using test_support::sceneRect;

constexpr int kLines = 2000;
// Rows are 64 apart; a list some 600 high shows about ten, and keeps a few more ready on either side.
constexpr int kMostRowsBuilt = 40;

} // namespace

class LineListLongGroupTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    QQuickItem* list() const { return _f.findShown(QStringLiteral("lineGroupList")); }
    qreal contentY() const { return list()->property("contentY").toReal(); }
    const LineGroup& group() const { return LineManageService::to()->lineGroups().constFirst(); }
    QList<QQuickItem*> rowsBuilt() const {
        return findAll(_f.window()->contentItem(), QStringLiteral("lineRow"));
    }
    QQuickItem* rowOf(const Line& line) const {
        for (QQuickItem* row : rowsBuilt())
            if (row->property("lineId").toLongLong() == *line.id)
                return row;
        return nullptr;
    }
    // Whether a person sees the whole row inside the list.
    bool inView(QQuickItem* row) const {
        return row && row->isVisible() && sceneRect(list()).contains(sceneRect(row));
    }
    QString ipShown(QQuickItem* row) const {
        return test_support::find(row, QStringLiteral("lineIpText"))->property("text").toString();
    }
    void wheelDown(int notches) {
        const QPoint over = test_support::centreOf(list());
        for (int i = 0; i < notches; ++i) {
            QWheelEvent wheel(over, _f.window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
            QGuiApplication::sendEvent(_f.window(), &wheel);
            QTest::qWait(5);
        }
    }
    bool atEnd() const { return list()->property("atYEnd").toBool() && !list()->property("moving").toBool(); }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        if (!_f.startForTest())
            return;
        awaitTask(
            LineManageService::to()->saveOrUpdateLineGroup(makeScaleLineGroup(1, kLines, [](int, int i) {
                return ScaleLineState{1, false, i + 1};
            })));
        QCOMPARE(group().lines.size(), kLines);
        // Opened as a person opens it: a click on its header.
        _f.click(_f.waitForShown(QStringLiteral("groupHeader")));
        QTRY_VERIFY(inView(rowOf(group().lines.first())));
    }

    void cleanup() { _f.stopForTest(); }

    void wheelReachesTheLastLineBuildingOnlyWhatIsInSight() {
        QVERIFY2(rowsBuilt().size() <= kMostRowsBuilt, qPrintable(QString::number(rowsBuilt().size())));
        // All the way down, a notch at a time.
        for (int round = 0; round < 400 && !atEnd(); ++round)
            wheelDown(10);
        QTRY_VERIFY(atEnd());
        const Line& last = group().lines.last();
        QTRY_VERIFY(inView(rowOf(last)));
        QCOMPARE(ipShown(rowOf(last)), last.ip);
        QVERIFY(!rowOf(group().lines.first()));
        QVERIFY2(rowsBuilt().size() <= kMostRowsBuilt, qPrintable(QString::number(rowsBuilt().size())));
        _f.saveScreenshot(QStringLiteral("line_list_long_group_end"));
    }

    void arrowKeysWalkPastTheBottomOfTheView() {
        // From the group's header down the rows, further than the view reaches: the list follows.
        _f.click(_f.waitForShown(QStringLiteral("groupHeader")));
        QTRY_VERIFY(rowsBuilt().isEmpty());
        _f.click(_f.waitForShown(QStringLiteral("groupHeader")));
        QTRY_VERIFY(inView(rowOf(group().lines.first())));
        // The keyboard reaches the header by Tab, as a person brings it there.
        for (int i = 0;
             i < 20 && _f.window()->activeFocusItem()->objectName() != QStringLiteral("groupHeader"); ++i)
            QTest::keyClick(_f.window(), Qt::Key_Tab);
        QCOMPARE(_f.window()->activeFocusItem()->objectName(), QStringLiteral("groupHeader"));
        constexpr int kSteps = 30;
        for (int i = 0; i < kSteps; ++i) {
            QTest::keyClick(_f.window(), Qt::Key_Down);
            _f.waitForFrame();
        }
        QQuickItem* focused = _f.window()->activeFocusItem();
        QVERIFY(focused);
        QCOMPARE(focused->objectName(), QStringLiteral("lineRow"));
        QCOMPARE(ipShown(focused), group().lines[kSteps - 1].ip);
        QTRY_VERIFY(inView(focused));
        QVERIFY(contentY() > 0);
        QVERIFY2(rowsBuilt().size() <= kMostRowsBuilt, qPrintable(QString::number(rowsBuilt().size())));
    }

    void closingTheGroupTakesItsRowsAway() {
        QQuickItem* header = _f.waitForShown(QStringLiteral("groupHeader"));
        _f.click(header);
        QVERIFY(!MainController::to()->isGroupExpanded(*group().header->id));
        QTRY_VERIFY(rowsBuilt().isEmpty());
        QTRY_VERIFY(list()->property("contentHeight").toReal() < list()->height());
        _f.click(header);
        QTRY_VERIFY(inView(rowOf(group().lines.first())));
        QVERIFY2(rowsBuilt().size() <= kMostRowsBuilt, qPrintable(QString::number(rowsBuilt().size())));
    }
};

VELMO_TEST_MAIN(LineListLongGroupTest, VelmoApplication)
#include "line_list_long_group_test.moc"
