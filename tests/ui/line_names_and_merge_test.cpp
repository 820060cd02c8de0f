#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"

#include <QDateTime>
#include <QtTest>

using State = AccelerateService::ConnectState;

namespace {

enum SampleLine { losAngeles = 0, london = 2, tokyo = 3 };

constexpr int kStepTimeoutMs = 8000;

} // namespace

// Group names are never empty, and merging keeps the connected line connected: its row stays marked
// in the new group, and a click on it neither asks to switch nor rebuilds the tunnel.
class LineNamesAndMergeTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    MainController* controller() const { return MainController::to(); }
    LineManageService* lines() const { return LineManageService::to(); }
    AccelerateService* connection() const { return AccelerateService::to(); }

    int openDialogs() const { return int(DialogUtil::instance()->openDialogs().size()); }

    static QQuickItem* in(QQuickItem* item, const char* name) {
        return test_support::find(item, QString::fromLatin1(name));
    }

    QString storedName(qint64 groupId) {
        awaitTask(lines()->refreshLineGroups());
        for (const LineGroup& group : lines()->lineGroups())
            if (group.header->id == groupId)
                return group.name();
        return QStringLiteral("<gone>");
    }

    // Connected through `sample`, as a tunnel taken over at start leaves it.
    void connectThrough(int sample) {
        const Line line = _f.storedLine(sample);
        settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch() - 5000);
        settings::lastConnectedLine(_f.platform.dataProtection).write(line.toJson());
        _f.engine->setTunnelUp(true);
        awaitTask(connection()->resumeVpnConnectionState());
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::connected, kStepTimeoutMs);
        QCOMPARE(controller()->selectedLine(), std::optional<Line>(line));
    }

    // The row a person sees for the sample line in the group of that id, waiting for it to be built.
    QQuickItem* rowIn(qint64 groupId, int sample) {
        const QString feature = _f.demo.lines().at(sample).feature;
        qint64 lineId = -1;
        for (const Line& line : lines()->allLines())
            if (line.feature == feature && line.group->id == groupId)
                lineId = *line.id;
        QQuickItem* found = nullptr;
        const bool built = QTest::qWaitFor(
            [&] {
                _f.waitForFrame();
                for (QQuickItem* row :
                     test_support::findAll(_f.window()->contentItem(), QStringLiteral("lineRow")))
                    if (row->isVisible() && row->property("lineId").toLongLong() == lineId &&
                        row->property("groupId").toLongLong() == groupId)
                        found = row;
                return found != nullptr;
            },
            5000);
        return built ? found : nullptr;
    }

    static bool isMarked(QQuickItem* row) {
        return in(row, "lineRadio")->property("selected").toBool() &&
               in(row, "selectedLineDecoration")->property("item").value<QQuickItem*>() != nullptr;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        if (!_f.startForTest())
            return;
        _f.storeSampleGroup();
        QTRY_VERIFY(_f.isShown(QStringLiteral("groupHeader")));
        _f.clickShown(QStringLiteral("groupHeader"));
        _f.waitForFrame();
    }

    void cleanup() { _f.stopForTest(); }

    // Emptied or made blank, the name field says so in red and stores nothing; leaving it (Enter or
    // Tab) tells the user and shows the stored name again.
    void blankGroupNameIsRefused_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("leaveByEnter");
        QTest::newRow("emptied, Enter") << "" << true;
        QTest::newRow("blanks, Tab") << "   " << false;
    }

    void blankGroupNameIsRefused() {
        QFETCH(QString, typed);
        QFETCH(bool, leaveByEnter);
        const qint64 groupId = *lines()->lineGroups().first().header->id;
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QQuickItem* field = _f.waitForShown(QStringLiteral("groupNameField"));
        QVERIFY(field);
        _f.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(_f.window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(_f.window(), Qt::Key_Backspace);
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Please set the group name"));
        QCOMPARE(field->property("placeholderTextColor").value<QColor>(), QColor("#FF6561"));
        _f.saveScreenshot(QStringLiteral("group-name-empty"));
        _f.type(typed);
        QTest::qWait(200);
        QCOMPARE(storedName(groupId), QStringLiteral("Line1"));

        if (leaveByEnter)
            QTest::keyClick(_f.window(), Qt::Key_Return);
        else
            QTest::keyClick(_f.window(), Qt::Key_Tab);
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("Please set the group name"));
        QCOMPARE(_f.shownToastIcon().fileName(), QStringLiteral("toast_warn.webp"));
        QTRY_COMPARE(field->property("text").toString(), QStringLiteral("Line1"));
        QCOMPARE(storedName(groupId), QStringLiteral("Line1"));

        // A real name is stored as it is typed.
        _f.click(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QTest::keyClick(_f.window(), Qt::Key_End);
        _f.type(QStringLiteral(" home"));
        QTRY_COMPARE(storedName(groupId), QStringLiteral("Line1 home"));
    }

    // The connected line merged into a new group stays the chosen, marked row there. A click on it asks
    // nothing and leaves the tunnel alone; deleting it is still refused.
    void mergedConnectedLineStaysConnected() {
        connectThrough(tokyo);
        _f.engine->clearCalls();
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        _f.waitForFrame();
        for (int sample : {london, tokyo})
            _f.click(_f.rowOf(sample));
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        QQuickItem* field = _f.waitForShown(QStringLiteral("mergeGroupNameField"));
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        _f.type(QStringLiteral("Trips"));
        QTest::keyClick(_f.window(), Qt::Key_Return);
        QTRY_VERIFY(!controller()->isManageMode());
        QTRY_COMPARE(openDialogs(), 0);
        QCOMPARE(lines()->lineGroups().size(), 2);
        const LineGroup merged = lines()->lineGroups().first();
        QCOMPARE(merged.name(), QStringLiteral("Trips"));
        const qint64 mergedId = *merged.header->id;

        // The new group opened by a click on its header: the connected line is the marked row there.
        _f.waitForFrame();
        for (QQuickItem* header :
             test_support::findAll(_f.window()->contentItem(), QStringLiteral("groupHeader")))
            if (header->isVisible() &&
                header->property("accessibleName").toString() == QStringLiteral("Trips"))
                _f.click(header);
        QQuickItem* connectedRow = rowIn(mergedId, tokyo);
        QVERIFY(connectedRow);
        QVERIFY(isMarked(connectedRow));
        QCOMPARE(controller()->selectedLine()->group->id, std::optional<qint64>(mergedId));
        QVERIFY(!isMarked(rowIn(mergedId, london)));
        _f.saveScreenshot(QStringLiteral("merge-keeps-connected-line"));

        _f.click(connectedRow);
        QTest::qWait(400);
        QCOMPARE(openDialogs(), 0);
        QVERIFY(_f.findShown(QStringLiteral("confirmMessage")) == nullptr);
        QCOMPARE(connection()->connectState(), State::connected);
        QVERIFY(_f.engine->callsOf(QStringLiteral("stopProxy")).isEmpty());
        QVERIFY(_f.engine->callsOf(QStringLiteral("startProxy")).isEmpty());
        QVERIFY(isMarked(rowIn(mergedId, tokyo)));

        // The tunnel taken over at the next start still names the line's old group: it is chosen where
        // the groups show it now.
        controller()->setSelectedLine(connection()->currentLine());
        QCOMPARE(controller()->selectedLine()->group->id, std::optional<qint64>(mergedId));
        QVERIFY(isMarked(rowIn(mergedId, tokyo)));

        // Deleting it from its new group is refused as it was in the old one.
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        _f.waitForFrame();
        _f.click(rowIn(mergedId, tokyo));
        _f.clickShown(QStringLiteral("sheetDeleteButton"));
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("The IP is connecting"));
        QTest::qWait(350);
        QCOMPARE(openDialogs(), 0);
        QCOMPARE(lines()->allLines().size(), _f.demo.lines().size());
    }

    // The connected line is listed in a second group too: a click on that copy is a click on the line
    // the tunnel already runs through, and asks nothing.
    void otherCopyOfTheConnectedLineAsksNothing() {
        connectThrough(tokyo);
        const Line stored = _f.storedLine(tokyo);
        LineGroup again(QStringLiteral("Again"), QDateTime::currentMSecsSinceEpoch());
        again.lines.append(Line(again.header, stored.ip, stored.port, stored.username, stored.password,
                                stored.feature, stored.ipKind, stored.address, stored.locationCode,
                                stored.endTime, stored.expired, stored.invalid));
        awaitTask(lines()->saveOrUpdateLineGroup(again));
        const qint64 againId = *lines()->lineGroups().first().header->id;
        _f.engine->clearCalls();
        _f.waitForFrame();
        for (QQuickItem* header :
             test_support::findAll(_f.window()->contentItem(), QStringLiteral("groupHeader")))
            if (header->isVisible() &&
                header->property("accessibleName").toString() == QStringLiteral("Again"))
                _f.click(header);
        QQuickItem* copy = rowIn(againId, tokyo);
        QVERIFY(copy);

        _f.click(copy);
        QTest::qWait(400);
        QCOMPARE(openDialogs(), 0);
        QCOMPARE(connection()->connectState(), State::connected);
        QVERIFY(_f.engine->callsOf(QStringLiteral("stopProxy")).isEmpty());

        // Another line still asks first.
        QQuickItem* other = rowIn(*lines()->lineGroups().last().header->id, losAngeles);
        QVERIFY(other);
        _f.click(other);
        QTRY_COMPARE(_f.textOf(QStringLiteral("confirmMessage")),
                     QStringLiteral("Do you confirm to switch the line?"));
        _f.click(_f.findShown(QStringLiteral("dialogCancelButton")));
        QTRY_COMPARE(openDialogs(), 0);
    }
};

VELMO_TEST_MAIN(LineNamesAndMergeTest, QApplication)
#include "line_names_and_merge_test.moc"
