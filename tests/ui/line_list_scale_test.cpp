// The line list with 2,000 lines in 50 groups, a few groups open and the list scrolled to the middle,
// as latency results arrive one line at a time.
#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "scale_line_groups.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "velmo_application.h"

#include <QtTest>

#include <optional>

namespace {

using test_support::find;
using test_support::findAll;
using test_support::sceneRect;

constexpr int kGroups = 50;
constexpr int kLinesPerGroup = 40;
constexpr int kLines = kGroups * kLinesPerGroup;
// Indices in the list (newest group first) of the groups a person has opened; the middle one is centred.
constexpr int kOpenGroups[] = {20, 25, 30};
constexpr int kCentredGroup = 25;

// Every line usable and tested, 100 ms apart within its group, so that a small change keeps a line's
// place and a large one moves it.
LineGroup makeGroup(int number) {
    return makeScaleLineGroup(number, kLinesPerGroup, [](int, int i) {
        return ScaleLineState{1, false, (i + 1) * 100};
    });
}

} // namespace

class LineListScaleTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    QQuickItem* list() const { return _f.findShown(QStringLiteral("lineGroupList")); }
    qreal contentY() const { return list()->property("contentY").toReal(); }
    QList<QQuickItem*> built(const QString& objectName) const {
        return findAll(_f.window()->contentItem(), objectName);
    }
    QQuickItem* rowOf(const Line& line) const {
        for (QQuickItem* row : built(QStringLiteral("lineRow")))
            if (row->property("lineId").toLongLong() == *line.id &&
                row->property("groupId").toLongLong() == *line.group->id)
                return row;
        return nullptr;
    }
    // Whether a person sees the whole row inside the list's viewport.
    bool inView(QQuickItem* row) const {
        return row && row->isVisible() && sceneRect(list()).contains(sceneRect(row));
    }
    static QString latencyText(QQuickItem* row) {
        QQuickItem* tip = row ? find(row, QStringLiteral("lineLatencyTip")) : nullptr;
        QQuickItem* text = tip ? find(tip, QStringLiteral("statusTipText")) : nullptr;
        return text && tip->isVisible() ? text->property("text").toString() : QString();
    }
    // A line of the centred group whose row is in view, well inside the viewport.
    Line lineInView() const {
        const LineGroup& group = LineManageService::to()->lineGroups()[kCentredGroup];
        for (qsizetype i = 1; i + 1 < group.lines.size(); ++i) {
            QQuickItem* row = rowOf(group.lines[i]);
            if (inView(row) && inView(rowOf(group.lines[i - 1])) && inView(rowOf(group.lines[i + 1])))
                return group.lines[i];
        }
        qFatal("no row of the centred group is in view");
    }
    // A latency result for line as the latency test stores it: the probe answers delay.
    void latencyResult(const Line& line, int delay) {
        _f.platform.icmpEcho.answer = [delay](QString) -> QCoro::Task<std::optional<int>> {
            co_return delay;
        };
        awaitTask(MainController::to()->updateLinesDelay({line}));
        _f.platform.icmpEcho.answer = {};
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        if (!_f.startForTest())
            return;
        for (int number = 1; number <= kGroups; ++number)
            awaitTask(LineManageService::to()->saveOrUpdateLineGroup(makeGroup(number)));
        const QList<LineGroup>& groups = LineManageService::to()->lineGroups();
        QCOMPARE(groups.size(), kGroups);
        for (int index : kOpenGroups)
            MainController::to()->toggleGroupExpanded(*groups[index].header->id);
        QTRY_VERIFY(list());
        // Scrolled as a person would leave it: the centred group's rows fill the view. The list's entries
        // are the groups' headers, each followed by its rows while it is open.
        auto* entries = list()->property("model").value<QObject*>();
        QVERIFY(entries);
        int header = -1;
        QVERIFY(QMetaObject::invokeMethod(entries, "groupEntryIndex", Q_RETURN_ARG(int, header),
                                          Q_ARG(QVariant, QVariant(*groups[kCentredGroup].header->id))));
        QVERIFY(header >= 0);
        QMetaObject::invokeMethod(list(), "positionViewAtIndex", Q_ARG(int, header + 1 + kLinesPerGroup / 2),
                                  Q_ARG(int, 1 /* ListView.Center */));
        QTRY_VERIFY(inView(rowOf(groups[kCentredGroup].lines[kLinesPerGroup / 2])));
        QVERIFY(contentY() > 0);
    }

    void cleanup() {
        _f.platform.icmpEcho.answer = {};
        _f.stopForTest();
    }

    void onlyWhatIsInViewIsBuilt() {
        // The list builds the groups near the view, and a group only builds rows while it is open.
        const qsizetype groupsBuilt = built(QStringLiteral("lineGroupPanel")).size();
        const qsizetype rowsBuilt = built(QStringLiteral("lineRow")).size();
        QVERIFY2(groupsBuilt <= kGroups / 5, qPrintable(QString::number(groupsBuilt)));
        QVERIFY2(rowsBuilt <= kLines / 10, qPrintable(QString::number(rowsBuilt)));
        _f.saveScreenshot(QStringLiteral("line_list_scale_middle"));
    }

    void latencyResultRedrawsItsRowWithoutMovingTheList_data() {
        QTest::addColumn<int>("shift");
        QTest::addColumn<int>("delay");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<bool>("staysInPlace");
        // shift is added to the line's old delay; delay, when not 0, replaces it.
        QTest::newRow("a new value that keeps the row's place") << 34 << 0 << QString() << true;
        QTest::newRow("the fastest of its group moves to the top")
            << 0 << 1 << QStringLiteral("1ms") << false;
        QTest::newRow("no answer moves it to the end") << 0 << 9999 << QStringLiteral("Timeout") << false;
    }
    void latencyResultRedrawsItsRowWithoutMovingTheList() {
        QFETCH(int, shift);
        QFETCH(int, delay);
        QFETCH(QString, shownText);
        QFETCH(bool, staysInPlace);
        const Line line = lineInView();
        QQuickItem* row = rowOf(line);
        const QPointF placeBefore = sceneRect(row).topLeft();
        QCOMPARE(latencyText(row), QStringLiteral("%1ms").arg(*line.delay));
        const int newDelay = delay ? delay : int(*line.delay) + shift;
        if (shownText.isEmpty())
            shownText = QStringLiteral("%1ms").arg(newDelay);
        const qreal before = contentY();
        const qsizetype rowsBefore = built(QStringLiteral("lineRow")).size();

        latencyResult(line, newDelay);

        QTRY_COMPARE(latencyText(rowOf(line)), shownText);
        QCOMPARE(contentY(), before);
        // The row was redrawn, not rebuilt, and nothing else was built for it.
        QCOMPARE(rowOf(line), row);
        QCOMPARE(built(QStringLiteral("lineRow")).size(), rowsBefore);
        if (staysInPlace) {
            QVERIFY(inView(row));
            QCOMPARE(sceneRect(row).topLeft(), placeBefore);
        }
        // What the store holds.
        bool stored = false;
        for (const Line& copy : LineManageService::to()->allLines())
            stored |= copy == line && copy.delay == newDelay;
        QVERIFY(stored);
        _f.saveScreenshot(QStringLiteral("line_list_scale_%1").arg(newDelay));
    }
};

VELMO_TEST_MAIN(LineListScaleTest, VelmoApplication)
#include "line_list_scale_test.moc"
