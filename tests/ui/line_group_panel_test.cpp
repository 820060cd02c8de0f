#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "utils/date_util.h"
#include "utils/dialog_util.h"

#include <QCursor>
#include <QDateTime>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

using State = AccelerateService::ConnectState;

namespace {

using test_support::sceneRect;

// Long enough for any one step of the real progress animation plus the engine and API round trips.
constexpr int kStepTimeoutMs = 6000;
constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;
// The demo's sample lines by what the tests need of them (both run and are known to the seller).
enum SampleLine { losAngeles = 0, tokyo = 3 };

const QColor kGreen("#56E1A2");
const QColor kRed("#FF7575");
const QColor kAccent("#9540FF");
const QColor kBox("#2C2A2E");
const QColor kGrey("#7E7D85");
const QColor kValueText("#CCCCCC");
const QColor kFrame("#2A272E");
const QColor kPanel("#171717");

// The line list as the line resources panel lays it out: the real list over the real groups model, 24 in
// from the panel's sides, groups open as the controller says. It covers the main page's left region, so
// that clicks and screenshots land where a person would see the groups.
const QByteArray kHost = R"QML(
import QtQuick
import VelmoProxy

Rectangle {
    objectName: "groupPanelHost"
    color: Theme.panelBackground

    LineGroupList {
        objectName: "groupPanelHostList"
        x: 24
        y: 24
        width: parent.width - 48
        height: parent.height - 48
    }
}
)QML";

// One line of a group the test stores.
struct StoredLine {
    qint64 ipKind = 1;
    std::optional<qint64> delay;
    bool expired = false;
    bool invalid = false;
    QString locationCode = QStringLiteral("US");
    QString address = QStringLiteral("United States Los Angeles");
};

} // namespace

Q_DECLARE_METATYPE(StoredLine)

class LineGroupPanelTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;
    std::unique_ptr<QQuickItem> _host;
    int _storedGroups = 0;

    MainController* controller() const { return MainController::to(); }
    AccelerateService* connection() const { return AccelerateService::to(); }

    // Stores a group of lines with the given looks and returns it as the store gives it back.
    LineGroup storeGroup(const QString& name, const QList<StoredLine>& lines) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        LineGroup group(name, now - ++_storedGroups * 1000);
        for (int i = 0; i < lines.size(); ++i) {
            const StoredLine& line = lines[i];
            const QString ip = QStringLiteral("127.0.%1.%2").arg(_storedGroups).arg(i + 1);
            group.lines.append(Line(group.header, ip, 1080 + i, QStringLiteral("user%1").arg(i),
                                    QStringLiteral("pass%1").arg(i), name + QLatin1Char('/') + ip,
                                    line.ipKind, line.address, line.locationCode,
                                    line.expired ? now - kDayMs : now + 30 * kDayMs, line.expired,
                                    line.invalid, std::nullopt, line.delay));
        }
        awaitTask(LineManageService::to()->saveOrUpdateLineGroup(group));
        return groupNamed(name);
    }

    LineGroup groupNamed(const QString& name) const {
        for (const LineGroup& group : LineManageService::to()->lineGroups())
            if (group.name() == name)
                return group;
        qFatal("group %s is not stored", qPrintable(name));
    }

    LineGroup sampleGroup() {
        _f.storeSampleGroup();
        return groupNamed(QStringLiteral("Line1"));
    }

    void expand(const LineGroup& group) {
        if (!controller()->isGroupExpanded(*group.header->id))
            controller()->toggleGroupExpanded(*group.header->id);
    }

    // Waits for the panel to be made, as rowOf does for a row: a stored group reaches the list's
    // delegates a few frames later on a loaded machine.
    QQuickItem* panelOf(const LineGroup& group) const {
        _f.waitForFrame();
        QQuickItem* found = nullptr;
        const bool built = QTest::qWaitFor(
            [&] {
                for (QQuickItem* panel : test_support::findAll(_host.get(), QStringLiteral("lineGroupPanel")))
                    if (panel->property("groupId").toLongLong() == *group.header->id)
                        found = panel;
                return found != nullptr;
            },
            5000);
        return built ? found : nullptr;
    }

    QList<QQuickItem*> rowsOf(const LineGroup& group) const {
        _f.waitForFrame();
        QList<QQuickItem*> rows;
        for (QQuickItem* row : test_support::findAll(_host.get(), QStringLiteral("lineRow")))
            if (row->property("groupId").toLongLong() == *group.header->id)
                rows << row;
        return rows;
    }

    // Waits for the row to be made: on a loaded machine the list may take more than one frame to
    // build a group's delegates after it opens.
    QQuickItem* rowOf(const Line& line) const {
        _f.waitForFrame();
        QQuickItem* found = nullptr;
        const bool built = QTest::qWaitFor(
            [&] {
                for (QQuickItem* row : test_support::findAll(_host.get(), QStringLiteral("lineRow")))
                    if (row->property("lineId").toLongLong() == *line.id &&
                        row->property("groupId").toLongLong() == *line.group->id)
                        found = row;
                return found != nullptr;
            },
            5000);
        return built ? found : nullptr;
    }

    // Whether the window shows the groups' outline exactly round area (scene coordinates): along its sides
    // and its bottom, and the panel's background just outside them and just inside the sides.
    bool outlineRoundsExactly(const QRectF& area) const {
        _f.waitForFrame();
        const QImage shot = _f.window()->grabWindow();
        const auto isOutline = [&shot](qreal x, qreal y) {
            const QColor pixel = shot.pixelColor(QPointF(x, y).toPoint());
            const auto distance = [&pixel](const QColor& to) {
                return qAbs(pixel.red() - to.red()) + qAbs(pixel.green() - to.green()) +
                       qAbs(pixel.blue() - to.blue());
            };
            return distance(kFrame) < distance(kPanel);
        };
        const qreal left = area.left();
        const qreal right = area.right() - 1;
        const qreal bottom = area.bottom() - 1;
        // Clear of the round corners.
        for (qreal y = area.top() + 12; y < bottom - 12; y += 2) {
            if (!isOutline(left, y) || !isOutline(right, y) || isOutline(left + 3, y) ||
                isOutline(left - 3, y)) {
                qWarning("no outline on the sides at y %g", y);
                return false;
            }
        }
        const qreal middle = area.center().x();
        if (!isOutline(middle, bottom) || isOutline(middle, bottom + 3) || !isOutline(middle, area.top())) {
            qWarning("no outline at the top or the bottom (%g)", bottom);
            return false;
        }
        return true;
    }

    static QQuickItem* in(QQuickItem* item, const char* objectName) {
        return test_support::find(item, QString::fromLatin1(objectName));
    }

    // The text a person reads in a tip, or empty while the tip is not shown.
    static QString tipText(QQuickItem* row, const char* tipName) {
        QQuickItem* tip = in(row, tipName);
        return tip && tip->isVisible() ? in(tip, "statusTipText")->property("text").toString() : QString();
    }

    static QColor tipDot(QQuickItem* row, const char* tipName) {
        return colorOf(in(in(row, tipName), "statusTipDot"));
    }

    void waitForState(State state) {
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), state, kStepTimeoutMs);
    }

    void connectThrough(const Line& line) {
        controller()->setSelectedLine(line);
        connection()->toggleConnection(line);
        waitForState(State::connected);
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        if (!_f.startForTest())
            return;
        QQuickItem* region = _f.find(QStringLiteral("lineResourcesPanel"));
        QVERIFY(region);
        QQmlComponent component(qmlEngine(_f.window()));
        component.setData(kHost, QUrl(QStringLiteral("qrc:/line_group_panel_test/Host.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        _host.reset(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY(_host);
        _host->setParentItem(region);
        _host->setSize(region->size());
        _host->setZ(100);
    }

    void cleanup() {
        _host.reset();
        _storedGroups = 0;
        _f.stopForTest();
    }

    // The header: the name, when the group was added, the expand icon, and a click that opens and
    // closes the group. A group without lines shows only its header, open or not.
    void headerOpensAndClosesTheGroup() {
        const LineGroup group = sampleGroup();
        QQuickItem* panel = panelOf(group);
        QVERIFY(panel);
        QCOMPARE(panel->width(), 413.0 - 48);
        QCOMPARE(in(panel, "lineGroupFrameShape")->property("radius").toInt(), 12);
        QCOMPARE(borderColorOf(in(panel, "lineGroupFrameShape")), kFrame);
        QCOMPARE(in(panel, "groupNameText")->property("text").toString(), QStringLiteral("Line1"));
        QCOMPARE(in(panel, "groupAddedTimeText")->property("text").toString(),
                 QStringLiteral("Added Time: ") + DateUtil::timestampToDate(group.createTime()));
        QVERIFY(
            in(panel, "groupExpandIcon")->property("source").toString().endsWith("images/icon_shrunk.webp"));
        QVERIFY(rowsOf(group).isEmpty());
        const qreal closedHeight = panel->height();

        _f.click(in(panel, "groupHeader"));
        QVERIFY(controller()->isGroupExpanded(*group.header->id));
        QVERIFY(in(panel, "groupExpandIcon")
                    ->property("source")
                    .toString()
                    .endsWith("images/icon_expanded.webp"));
        const QList<QQuickItem*> rows = rowsOf(group);
        QCOMPARE(rows.size(), group.lines.size());
        // Rows 4 apart, 12 from the panel's sides and bottom, in the group's order.
        for (int i = 0; i < rows.size(); ++i) {
            QCOMPARE(rows[i]->property("lineId").toLongLong(), *group.lines[i].id);
            QCOMPARE(sceneRect(rows[i]).left(), sceneRect(panel).left() + 12);
            QCOMPARE(sceneRect(rows[i]).width(), panel->width() - 24);
            if (i > 0)
                QCOMPARE(sceneRect(rows[i]).top(), sceneRect(rows[i - 1]).bottom() + 4);
        }
        QCOMPARE(sceneRect(rows.first()).top(), sceneRect(panel).top() + closedHeight);
        // One outline round the header and the rows, down to 12 below the last row, unbroken along the
        // sides.
        const QRectF frame(sceneRect(panel).topLeft(),
                           QPointF(sceneRect(panel).right(), sceneRect(rows.last()).bottom() + 12));
        QVERIFY(outlineRoundsExactly(frame));

        _f.click(in(panel, "groupHeader"));
        QVERIFY(!controller()->isGroupExpanded(*group.header->id));
        QVERIFY(rowsOf(group).isEmpty());
        QCOMPARE(panel->height(), closedHeight);
        QVERIFY(outlineRoundsExactly(sceneRect(panel)));

        // Emptied by taking its lines away elsewhere, an open group keeps just its header.
        const LineGroup empty = storeGroup(QStringLiteral("Empty"), {});
        expand(empty);
        QQuickItem* emptyPanel = panelOf(empty);
        QVERIFY(emptyPanel);
        QVERIFY(rowsOf(empty).isEmpty());
        QCOMPARE(emptyPanel->height(), closedHeight);
        QVERIFY(
            in(emptyPanel, "groupExpandIcon")->property("source").toString().endsWith("icon_expanded.webp"));
    }

    // What each row shows of its line in the normal mode.
    void rowShowsTheLine_data() {
        QTest::addColumn<StoredLine>("stored");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("latency"); // empty: no latency tip
        QTest::addColumn<QColor>("latencyDot");
        QTest::addColumn<QString>("failure"); // empty: the radio mark instead

        auto stored = [](qint64 ipKind, std::optional<qint64> delay, bool expired = false,
                         bool invalid = false) {
            StoredLine line;
            line.ipKind = ipKind;
            line.delay = delay;
            line.expired = expired;
            line.invalid = invalid;
            return line;
        };
        QTest::newRow("standard ISP, fast") << stored(1, 135) << "Standard ISP"
                                            << "135ms" << kGreen << "";
        QTest::newRow("premium ISP, just below no answer") << stored(2, 9998) << "Premium ISP"
                                                           << "9998ms" << kGreen << "";
        QTest::newRow("datacenter, no answer") << stored(3, 9999) << "Datacenter"
                                               << "Timeout" << kRed << "";
        QTest::newRow("beyond no answer") << stored(1, 12000) << "Standard ISP"
                                          << "Timeout" << kRed << "";
        QTest::newRow("not tested") << stored(2, std::nullopt) << "Premium ISP"
                                    << "" << QColor() << "";
        QTest::newRow("kind not answered yet") << stored(0, 40) << "-"
                                               << "40ms" << kGreen << "";
        QTest::newRow("kind without a label") << stored(4, 40) << "-"
                                              << "40ms" << kGreen << "";
        QTest::newRow("expired") << stored(1, 40, true) << "Standard ISP"
                                 << "" << QColor() << "Expired";
        QTest::newRow("unknown to the seller") << stored(1, 40, false, true) << "Standard ISP"
                                               << "" << QColor() << "Fail";
        QTest::newRow("expired and unknown") << stored(1, 40, true, true) << "Standard ISP"
                                             << "" << QColor() << "Fail";
    }

    void rowShowsTheLine() {
        QFETCH(StoredLine, stored);
        QFETCH(QString, kind);
        QFETCH(QString, latency);
        QFETCH(QColor, latencyDot);
        QFETCH(QString, failure);
        const LineGroup group = storeGroup(QStringLiteral("Shown"), {stored});
        expand(group);
        const Line& line = group.lines.first();
        QQuickItem* row = rowOf(line);
        QVERIFY(row);

        QCOMPARE(in(row, "lineAddressText")->property("text").toString(), line.address);
        QCOMPARE(in(row, "lineIpText")->property("text").toString(), line.ip);
        QVERIFY(in(row, "lineFlag")->property("source").toString().endsWith("assets/countries/US.svg"));
        QCOMPARE(in(row, "lineExpiryText")->property("text").toString(),
                 DateUtil::timestampToDate(line.endTime));
        QCOMPARE(in(row, "lineKindText")->property("text").toString(), kind);
        QCOMPARE(tipText(row, "lineLatencyTip"), latency);
        if (!latency.isEmpty())
            QCOMPARE(tipDot(row, "lineLatencyTip"), latencyDot);
        QCOMPARE(tipText(row, "lineStatusTip"), failure);
        QCOMPARE(in(row, "lineRadio")->isVisible(), failure.isEmpty());
        QVERIFY(!in(row, "lineTickBox")->isVisible());
        if (!failure.isEmpty())
            QCOMPARE(tipDot(row, "lineStatusTip"), kRed);
    }

    // Sizes, colours and places of a row's parts; a location code without a flag gets the neutral one.
    void rowLayout() {
        StoredLine line;
        line.delay = 135;
        line.locationCode = QStringLiteral("ZZ");
        line.address = QStringLiteral("Somewhere with a very long name that cannot fit beside the address");
        const LineGroup group = storeGroup(QStringLiteral("Layout"), {line});
        expand(group);
        QQuickItem* row = rowOf(group.lines.first());
        QVERIFY(row);
        const QRectF box = sceneRect(row);
        QCOMPARE(box.height(), 60.0);

        QQuickItem* flag = in(row, "lineFlag");
        QVERIFY(flag->property("source").toString().endsWith("assets/countries/unknown.svg"));
        QCOMPARE(sceneRect(flag), QRectF(box.left() + 8, box.top() + 10 + 2, 16, 16));
        QQuickItem* address = in(row, "lineAddressText");
        QCOMPARE(sceneRect(address).left(), box.left() + 8 + 20);
        QCOMPARE(colorOf(address), kValueText);
        QCOMPARE(address->property("font").value<QFont>().pixelSize(), 14);
        // Cut with an ellipsis: the IP and the radio mark keep their places.
        QVERIFY(address->property("truncated").toBool());
        QQuickItem* divider = in(row, "lineAddressDivider");
        QCOMPARE(sceneRect(divider).size(), QSizeF(1, 8));
        QCOMPARE(colorOf(divider), kGrey);
        QQuickItem* ip = in(row, "lineIpText");
        QCOMPARE(sceneRect(ip).left(), sceneRect(divider).right() + 8);
        QCOMPARE(colorOf(ip), kValueText);
        QQuickItem* radio = in(row, "lineRadio");
        QCOMPARE(sceneRect(radio).right(), box.right() - 8);
        QVERIFY(sceneRect(ip).right() <= sceneRect(radio).left());
        QCOMPARE(colorOf(radio), kBox);

        QQuickItem* clock = in(row, "lineClockIcon");
        QVERIFY(clock->property("source").toString().endsWith("images/icon_time.webp"));
        QCOMPARE(sceneRect(clock).left(), box.left() + 8 + 20);
        QCOMPARE(sceneRect(clock).size(), QSizeF(12, 12));
        QQuickItem* expiry = in(row, "lineExpiryText");
        QCOMPARE(colorOf(expiry), kGrey);
        QCOMPARE(expiry->property("font").value<QFont>().pixelSize(), 12);
        QCOMPARE(colorOf(in(row, "lineKindText")), kGrey);
        QQuickItem* latency = in(row, "lineLatencyTip");
        QCOMPARE(sceneRect(latency).right(), box.right() - 8);
        QCOMPARE(sceneRect(in(latency, "statusTipDot")).size(), QSizeF(6, 6));
        QCOMPARE(colorOf(in(latency, "statusTipText")), kValueText);
        QCOMPARE(in(latency, "statusTipText")->property("font").value<QFont>().pixelSize(), 12);

        // A usable row answers the pointer.
        QQuickItem* overlay = in(row, "lineRowOverlay");
        QVERIFY(!overlay->isVisible());
        _f.moveOver(row);
        QTRY_VERIFY(overlay->isVisible());
        QCOMPARE(colorOf(overlay), kBox);
        QTRY_COMPARE(_f.window()->cursor().shape(), Qt::PointingHandCursor);
    }

    // Unusable rows do nothing in the normal mode, and are ticked like any other in the management mode,
    // where the failure tags give way to the tick boxes.
    void unusableRowsAreInertUntilManaged() {
        StoredLine usable;
        usable.delay = 80;
        StoredLine failed;
        failed.delay = 80;
        failed.expired = true;
        failed.invalid = true;
        const LineGroup group = storeGroup(QStringLiteral("Mixed"), {usable, failed});
        expand(group);
        const Line& usableLine = group.lines[0];
        const Line& failedLine = group.lines[1];
        QVERIFY(failedLine.invalid);
        QQuickItem* failedRow = rowOf(failedLine);
        QQuickItem* usableRow = rowOf(usableLine);

        _f.moveOver(failedRow);
        QTRY_COMPARE(_f.window()->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(!in(failedRow, "lineRowOverlay")->isVisible());
        _f.click(failedRow);
        QVERIFY(!controller()->selectedLine());
        QVERIFY(_f.findShown(QStringLiteral("confirmMessage")) == nullptr);

        controller()->toggleManageMode();
        QVERIFY(!in(failedRow, "lineStatusTip")->isVisible());
        QVERIFY(!in(failedRow, "lineRadio")->isVisible());
        QVERIFY(!in(usableRow, "lineRadio")->isVisible());
        QCOMPARE(tipText(usableRow, "lineLatencyTip"), QStringLiteral("80ms"));
        QCOMPARE(tipText(failedRow, "lineLatencyTip"), QString());
        QCOMPARE(in(failedRow, "lineTickBox")->property("status").toString(), QStringLiteral("none"));
        QCOMPARE(colorOf(in(failedRow, "lineTickBox")), kBox);

        _f.moveOver(failedRow);
        QTRY_COMPARE(_f.window()->cursor().shape(), Qt::PointingHandCursor);
        _f.click(failedRow);
        QCOMPARE(controller()->selectedLineIds(), QList<LineId>{failedLine.groupLineId()});
        QCOMPARE(in(failedRow, "lineTickBox")->property("status").toString(), QStringLiteral("all"));
        QCOMPARE(colorOf(in(failedRow, "lineTickBox")), kAccent);
        QVERIFY(in(in(failedRow, "lineTickBox"), "manageCheckTick")->isVisible());
        QVERIFY(in(failedRow, "lineFocusHighlight")->isVisible());
        QCOMPARE(colorOf(in(failedRow, "lineFocusHighlight")), kBox);
        QCOMPARE(controller()->manageFocusedLine(), std::optional<Line>(failedLine));
        QVERIFY(!controller()->selectedLine());

        // A second click unticks it and the focus stays with it; a click elsewhere moves the focus.
        _f.click(failedRow);
        QVERIFY(controller()->selectedLineIds().isEmpty());
        QCOMPARE(in(failedRow, "lineTickBox")->property("status").toString(), QStringLiteral("none"));
        _f.click(usableRow);
        QVERIFY(!in(failedRow, "lineFocusHighlight")->isVisible());
        QVERIFY(in(usableRow, "lineFocusHighlight")->isVisible());
        QCOMPARE(controller()->selectedLineIds(), QList<LineId>{usableLine.groupLineId()});
    }

    // The group's tick box: partial with two of three ticked, a click ticks the third, a second click
    // unticks all three. Another group's ticks do not count.
    void groupTickBoxTicksAndUnticksTheGroup() {
        const LineGroup other = storeGroup(QStringLiteral("Other"), {StoredLine{}});
        const LineGroup group =
            storeGroup(QStringLiteral("Three"), {StoredLine{}, StoredLine{}, StoredLine{}});
        expand(group);
        expand(other);
        QQuickItem* panel = panelOf(group);
        QVERIFY(!in(panel, "groupTickBox")->isVisible());
        QVERIFY(in(panel, "groupRefreshButton")->isVisible());
        controller()->toggleManageMode();
        QQuickItem* box = in(panel, "groupTickBox");
        QVERIFY(box->isVisible());
        QVERIFY(!in(panel, "groupRefreshButton")->isVisible());
        QCOMPARE(box->property("status").toString(), QStringLiteral("none"));

        _f.click(rowOf(other.lines[0]));
        QCOMPARE(box->property("status").toString(), QStringLiteral("none"));
        _f.click(rowOf(group.lines[0]));
        _f.click(rowOf(group.lines[2]));
        QCOMPARE(box->property("status").toString(), QStringLiteral("partial"));
        QVERIFY(in(box, "manageCheckBar")->isVisible());
        QCOMPARE(sceneRect(in(box, "manageCheckBar")).size(), QSizeF(6, 2));
        QCOMPARE(colorOf(in(box, "manageCheckBar")), QColor("#FFFFFF"));
        _f.saveScreenshot(QStringLiteral("line-group-management-mode"));

        _f.click(box);
        QCOMPARE(box->property("status").toString(), QStringLiteral("all"));
        QVERIFY(in(box, "manageCheckTick")->isVisible());
        for (const Line& line : group.lines)
            QCOMPARE(in(rowOf(line), "lineTickBox")->property("status").toString(), QStringLiteral("all"));
        QCOMPARE(controller()->selectedLineIds().size(), 4);

        _f.click(box);
        QCOMPARE(box->property("status").toString(), QStringLiteral("none"));
        for (const Line& line : group.lines)
            QCOMPARE(in(rowOf(line), "lineTickBox")->property("status").toString(), QStringLiteral("none"));
        QCOMPARE(controller()->selectedLineIds(), QList<LineId>{other.lines[0].groupLineId()});

        // From none, a click ticks the whole group.
        _f.click(box);
        QCOMPARE(box->property("status").toString(), QStringLiteral("all"));
    }

    // While disconnected a click chooses the line at once; the chosen row is drawn with its accent
    // edge just outside the row.
    void disconnectedClickSelectsAtOnce() {
        const LineGroup group = sampleGroup();
        expand(group);
        const Line tokyoLine = _f.storedLine(tokyo);
        QQuickItem* row = rowOf(tokyoLine);
        QVERIFY(!in(row, "lineRadio")->property("selected").toBool());
        QVERIFY(!in(row, "selectedLineDecoration")->property("item").value<QQuickItem*>());

        _f.click(row);
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(tokyoLine));
        QVERIFY(_f.findShown(QStringLiteral("confirmMessage")) == nullptr);
        QCOMPARE(connection()->connectState(), State::disconnected);
        QQuickItem* radio = in(row, "lineRadio");
        QVERIFY(radio->property("selected").toBool());
        QCOMPARE(colorOf(radio), kAccent);
        QVERIFY(in(radio, "lineRadioDot")->isVisible());
        QQuickItem* border = in(row, "selectedLineBorder");
        QVERIFY(border);
        QCOMPARE(sceneRect(border), sceneRect(row).adjusted(-1, -1, 1, 1));
        QCOMPARE(border->property("border").value<QObject*>()->property("color").value<QColor>(), kAccent);
        _f.moveAway();
        _f.saveScreenshot(QStringLiteral("line-group-normal-mode"));

        // Another click moves the choice; the old row loses its look.
        QQuickItem* other = rowOf(_f.storedLine(losAngeles));
        _f.click(other);
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(_f.storedLine(losAngeles)));
        QVERIFY(!in(row, "lineRadio")->property("selected").toBool());
        QVERIFY(!in(row, "selectedLineDecoration")->property("item").value<QQuickItem*>());

        // The management mode shows no choice at all.
        controller()->toggleManageMode();
        QVERIFY(!in(other, "selectedLineDecoration")->property("item").value<QQuickItem*>());
    }

    // While connected through A: a click on B asks first; "Cancel" keeps A, confirming selects B and
    // switches the connection to it. A click on the connected line asks nothing and changes nothing.
    void connectedClickAsksBeforeSwitching() {
        const LineGroup group = sampleGroup();
        expand(group);
        const Line a = _f.storedLine(losAngeles);
        const Line b = _f.storedLine(tokyo);
        connectThrough(a);
        _f.engine->clearCalls();

        _f.click(rowOf(a));
        QVERIFY(_f.findShown(QStringLiteral("confirmMessage")) == nullptr);
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(a));

        _f.click(rowOf(b));
        QTRY_COMPARE(_f.textOf(QStringLiteral("confirmMessage")),
                     QStringLiteral("Do you confirm to switch the line?"));
        QCOMPARE(_f.textOf(QStringLiteral("dialogCancelButton")), QStringLiteral("Cancel"));
        QCOMPARE(_f.textOf(QStringLiteral("dialogConfirmButton")), QStringLiteral("Confirm"));
        _f.saveScreenshot(QStringLiteral("line-group-switch-question"));
        _f.click(_f.findShown(QStringLiteral("dialogCancelButton")));
        QTRY_VERIFY(DialogUtil::instance()->openDialogs().isEmpty());
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(a));
        QCOMPARE(connection()->connectState(), State::connected);
        QVERIFY(in(rowOf(a), "lineRadio")->property("selected").toBool());
        QVERIFY(_f.engine->callsOf(QStringLiteral("stopProxy")).isEmpty());

        _f.click(rowOf(b));
        QTRY_COMPARE(_f.textOf(QStringLiteral("confirmMessage")),
                     QStringLiteral("Do you confirm to switch the line?"));
        _f.click(_f.findShown(QStringLiteral("dialogConfirmButton")));
        QTRY_VERIFY(DialogUtil::instance()->openDialogs().isEmpty());
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(b));
        QVERIFY(in(rowOf(b), "lineRadio")->property("selected").toBool());
        QVERIFY(connection()->connectState() != State::connected);
        QTRY_COMPARE_WITH_TIMEOUT(_f.engine->callsOf(QStringLiteral("startProxy")).size(), 1,
                                  3 * kStepTimeoutMs);
        QCOMPARE(_f.engine->methods().first(), QStringLiteral("stopProxy"));
        QVERIFY(_f.engine->callsOf(QStringLiteral("startProxy"))
                    .first()
                    .config.value_or(QByteArray())
                    .contains(b.ip.toUtf8()));
        waitForState(State::connected);
        QCOMPARE(connection()->currentLine(), std::optional<Line>(b));
    }

    // Only connected and disconnected react; while a connection is being made a click does nothing.
    void clickWhileConnectingDoesNothing() {
        const LineGroup group = sampleGroup();
        expand(group);
        const Line a = _f.storedLine(losAngeles);
        _f.engine->script(QStringLiteral("startProxy"), {FakeEngine::Answer::of(QStringLiteral("OK"), 4000)});
        controller()->setSelectedLine(a);
        connection()->toggleConnection(a);
        QTRY_COMPARE_WITH_TIMEOUT(_f.engine->callsOf(QStringLiteral("startProxy")).size(), 1, kStepTimeoutMs);
        QCOMPARE(connection()->connectState(), State::connecting);
        _f.click(rowOf(_f.storedLine(tokyo)));
        QVERIFY(_f.findShown(QStringLiteral("confirmMessage")) == nullptr);
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(a));
        waitForState(State::connected);
    }

    // Rows follow the store in place: a new latency reaches the very same row item.
    void rowUpdatesInPlaceOnReload() {
        StoredLine line;
        line.delay = 300;
        const LineGroup group = storeGroup(QStringLiteral("Live"), {line});
        expand(group);
        QQuickItem* row = rowOf(group.lines.first());
        QCOMPARE(tipText(row, "lineLatencyTip"), QStringLiteral("300ms"));
        Line measured = group.lines.first();
        measured.delay = 9999;
        awaitTask(LineManageService::to()->updateLines({measured}));
        QCOMPARE(rowOf(group.lines.first()), row);
        QCOMPARE(tipText(row, "lineLatencyTip"), QStringLiteral("Timeout"));
        QCOMPARE(tipDot(row, "lineLatencyTip"), kRed);
    }

    // The refresh button asks the seller about every line of its group, usable or not.
    void refreshButtonAsksAboutTheGroupsLines() {
        StoredLine failed;
        failed.invalid = true;
        const LineGroup group = storeGroup(QStringLiteral("Refreshed"), {StoredLine{}, failed});
        QQuickItem* button = in(panelOf(group), "groupRefreshButton");
        QCOMPARE(sceneRect(button).size(), QSizeF(24, 24));
        _f.demo.reset();
        _f.click(button);
        QTRY_VERIFY_WITH_TIMEOUT(!_f.demo.requests().isEmpty(), kStepTimeoutMs);
        const DemoRequest request = _f.demo.requests().first();
        QVERIFY2(request.path.endsWith(QLatin1String("/ip/list")), qPrintable(request.path));
        for (const Line& line : group.lines)
            QVERIFY2(request.body.contains(line.feature.toUtf8()), request.body.constData());
    }

    // In the management mode the name is a field: each keystroke is stored as it comes (but an empty
    // name never is), and a blinking cursor after the name hints at it until the field has the focus.
    void renamingStoresEveryKeystroke() {
        const LineGroup group = storeGroup(QStringLiteral("Line1"), {StoredLine{}});
        QQuickItem* panel = panelOf(group);
        controller()->toggleManageMode();
        QQuickItem* field = in(panel, "groupNameField");
        QVERIFY(field);
        QVERIFY(!in(panel, "groupNameText")->isVisible());
        QCOMPARE(field->property("text").toString(), QStringLiteral("Line1"));
        QVERIFY(field->width() <= 271);
        QQuickItem* hint = in(panel, "groupNameCursorHint");
        QVERIFY(hint->isVisible());
        const qreal textWidth = field->property("contentWidth").toReal();
        QVERIFY(textWidth > 0 && textWidth < 271);
        QCOMPARE(sceneRect(hint).left(), sceneRect(field).left() + textWidth);

        // What the store holds, read back.
        auto storedName = [&group] {
            awaitTask(LineManageService::to()->refreshLineGroups());
            for (const LineGroup& each : LineManageService::to()->lineGroups())
                if (each.header->id == group.header->id)
                    return each.name();
            return QStringLiteral("<gone>");
        };
        _f.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(!hint->isVisible());
        QTest::keyClick(_f.window(), Qt::Key_End);
        QTest::keyClick(_f.window(), 'a');
        QTRY_COMPARE(storedName(), QStringLiteral("Line1a"));
        QTest::keyClick(_f.window(), 'b');
        QTRY_COMPARE(storedName(), QStringLiteral("Line1ab"));

        // Typed quickly, both letters are in before the store has answered the first; the reloads that
        // follow each keystroke must not take the later letter away again.
        QSignalSpy textChanges(field, SIGNAL(textChanged()));
        QTest::keyClick(_f.window(), 'c');
        QTest::keyClick(_f.window(), 'd');
        QTRY_COMPARE(storedName(), QStringLiteral("Line1abcd"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("Line1abcd"));
        QCOMPARE(textChanges.size(), 2);

        QTest::keyClick(_f.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_f.window(), Qt::Key_Backspace);
        QCOMPARE(field->property("text").toString(), QString());
        QTest::qWait(200);
        QCOMPARE(storedName(), QStringLiteral("Line1abcd"));
        QVERIFY(!hint->isVisible());

        // A click on the header outside the field still opens the group.
        _f.click(in(panel, "groupAddedTimeText"));
        QVERIFY(controller()->isGroupExpanded(*group.header->id));
        controller()->toggleManageMode();
        QCOMPARE(in(panel, "groupNameText")->property("text").toString(), QStringLiteral("Line1abcd"));
    }

    // A name wider than the field puts the hint at the field's end.
    void cursorHintStopsAtTheFieldsEnd() {
        const QString longName =
            QStringLiteral("A group name far too long to fit into the field at all, really");
        const LineGroup group = storeGroup(longName, {StoredLine{}});
        controller()->toggleManageMode();
        QQuickItem* panel = panelOf(group);
        QQuickItem* field = in(panel, "groupNameField");
        QVERIFY(field->property("contentWidth").toReal() > 271);
        QCOMPARE(field->width(), 271.0);
        QCOMPARE(sceneRect(in(panel, "groupNameCursorHint")).left(), sceneRect(field).left() + 271);
    }
};

VELMO_TEST_MAIN(LineGroupPanelTest, QApplication)
#include "line_group_panel_test.moc"
