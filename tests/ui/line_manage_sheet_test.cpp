/*
 * Drives the line panel's manage mode through the real window: it ticks sample lines, uses the
 * sheet that then appears, and follows its delete and merge dialogs through to the stored groups.
 * Each test starts from one stored sample group, opened by clicking its header, because the lines
 * can be ticked only while their rows exist. Tests then enter manage mode, tick rows and press a
 * sheet button, in that order, since the sheet is hidden while nothing is ticked. Results are
 * checked on two sides: what the window shows, and what the controller and the line service hold.
 * Exact positions assume a panel 413 wide in a window 900 high.
 */
#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "test_support.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/toast_loading_util.h"

#include <QDateTime>
#include <QtTest>

namespace {

using test_support::sceneRect;

// Positions in the fixture's demo lines, used both to index `demo.lines()` and as arguments to
// `rowOf` and `storedLine`. The enum is unscoped so that the names convert to the `int` elements
// of the sample lists. The values must follow the order of the demo lines; position 1 is not used
// by these tests.
enum SampleLine { losAngeles = 0, london = 2, tokyo = 3 };

// Longer than the 5 seconds QTRY_COMPARE waits by default; it bounds the wait for the connected
// state in `connectThrough`.
constexpr int kStepTimeoutMs = 8000;

// Compared with the dialog's text character for character. The literals join into one string
// without line breaks, so the space at the end of each piece is part of the text.
const QString kDeleteText = QStringLiteral(
    "Are you sure you want to delete this line resource? (After deletion, this line resource will still be "
    "retained in your IP list on the VelmoProxy website.)");

} // namespace

// The helpers act through the window and read back through the controller and services. Checks
// inside a `void` helper return from that helper alone, so the calling test goes on to its next
// statement after such a failure.
class LineManageSheetTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    MainController* controller() const { return MainController::to(); }

    LineManageService* lines() const { return LineManageService::to(); }

    // Must come before `tick`: the tests rely on a row click ticking the line, which belongs to
    // this mode. The frame wait lets the window catch up with the mode before shown items are
    // looked at.
    void enterManageMode() {
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QVERIFY(controller()->isManageMode());
        _f.waitForFrame();
    }

    // Clicks the rows of the samples, which ticks an unticked row and unticks a ticked one.
    void tick(const QList<int>& samples) {
        // Each row is looked up just before its click instead of being collected beforehand, so no
        // pointer is held while earlier clicks change the list. A missing row ends the helper and
        // leaves the remaining samples untouched.
        for (int sample : samples) {
            QQuickItem* row = _f.rowOf(sample);
            QVERIFY2(row, qPrintable(QStringLiteral("no row for sample %1").arg(sample)));
            _f.click(row);
        }
        _f.waitForFrame();
    }

    // Keeps the order of `samples`, which matters because the result is compared as a list with
    // `selectedLineIds()`. Ids are read from the stored lines, so this works only while the
    // samples are still in the store.
    QList<LineId> idsOf(const QList<int>& samples) const {
        QList<LineId> ids;
        for (int sample : samples)
            ids << _f.storedLine(sample).groupLineId();
        return ids;
    }

    // The sheet's buttons as a person sees them, left to right.
    QStringList sheetButtons() const {
        // The order comes from this array and not from positions on screen.
        // `sheetShowsTheActionsThatApply` checks separately that the buttons really stand in this
        // order.
        QStringList shown;
        for (const char* name : {"sheetCancelButton", "sheetDeleteButton", "sheetMergeButton"})
            if (_f.isShown(QString::fromLatin1(name)))
                shown << QString::fromLatin1(name);
        return shown;
    }

    // The open dialog whose content carries this name, once it has faded in; null if none came. A
    // dialog closed before may still be fading out: it is not the one.
    QQuickItem* waitForDialog(const QString& contentName) {
        // Set from inside the wait below, which captures it by reference and repeats the search
        // until a match turns up. Both dialog kinds share the object name `modalDialog`, so the
        // content name tells them apart.
        QQuickItem* dialog = nullptr;
        const bool opened = QTest::qWaitFor([&] {
            for (QQuickItem* candidate :
                 test_support::findAll(_f.window()->contentItem(), QStringLiteral("modalDialog")))
                if (!candidate->property("closing").toBool() && test_support::find(candidate, contentName))
                    dialog = candidate;
            return dialog != nullptr;
        });
        // Two waits in a row, each with its own timeout: first for the dialog to exist, then for
        // full opacity. Without the second, clicks and colour checks could meet a dialog that is
        // still fading in.
        if (!opened || !QTest::qWaitFor([dialog] { return dialog->opacity() == 1.0; }))
            return nullptr;
        return dialog;
    }

    // Searches below the given dialog only. Names such as `cancelButtonLabel` and
    // `dialogConfirmButton` are not unique in the window: the sheet has a cancel label too, and
    // both dialogs have a confirm button.
    QQuickItem* inDialog(QQuickItem* dialog, const char* name) const {
        return test_support::find(dialog, QString::fromLatin1(name));
    }

    void clickIn(QQuickItem* dialog, const char* name) { _f.click(inDialog(dialog, name)); }

    // Asks the dialog registry, not the scene. The tests expect this count to drop right after a
    // closing click, while the closing item may still be fading out on screen. The cast gives
    // `QCOMPARE` the same type as the plain numbers it is compared with.
    int openDialogs() const { return int(DialogUtil::instance()->openDialogs().size()); }

    // Connected through `sample`, as a tunnel taken over at start leaves it.
    void connectThrough(int sample) {
        // The saved line, a connection time five seconds in the past and the engine's tunnel state
        // are all put in place before the resume call, which is what turns them into a connected
        // state. Setting them afterwards would leave nothing to take over.
        const Line line = _f.storedLine(sample);
        settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch() - 5000);
        settings::lastConnectedLine(_f.platform.dataProtection).write(line.toJson());
        _f.engine->setTunnelUp(true);
        awaitTask(AccelerateService::to()->resumeVpnConnectionState());
        QTRY_COMPARE_WITH_TIMEOUT(AccelerateService::to()->connectState(),
                                  AccelerateService::ConnectState::connected, kStepTimeoutMs);
        // The expected line is wrapped in an optional so that both sides have the same type; an
        // empty current line then fails the comparison instead of being dereferenced.
        QCOMPARE(AccelerateService::to()->currentLine(), std::optional<Line>(line));
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    // Runs before every test function and every data row, so no ticks, names or deletions carry
    // over from one to the next.
    void init() {
        if (!_f.startForTest())
            return;
        _f.storeSampleGroup();
        // The group opened, as a person opens it to reach its lines.
        QTRY_VERIFY(_f.isShown(QStringLiteral("groupHeader")));
        // Rows are built only while their group is open, so without this click `rowOf` would have
        // nothing to return. The expanded count confirms that the click opened the group and did
        // not close it.
        _f.clickShown(QStringLiteral("groupHeader"));
        QCOMPARE(controller()->expandedGroupIds().size(), 1);
        _f.waitForFrame();
    }

    void cleanup() { _f.stopForTest(); }

    // Covers the two thresholds: the sheet appears with the first ticked line, and merging joins
    // in from the second. The row with three shows that nothing further changes after that.
    void sheetShowsTheActionsThatApply_data() {
        QTest::addColumn<QList<int>>("ticked");
        QTest::addColumn<QStringList>("buttons");

        QTest::newRow("nothing") << QList<int>{} << QStringList{};
        QTest::newRow("one") << QList<int>{london} << QStringList{"sheetCancelButton", "sheetDeleteButton"};
        QTest::newRow("two") << QList<int>{london, tokyo}
                             << QStringList{"sheetCancelButton", "sheetDeleteButton", "sheetMergeButton"};
        QTest::newRow("three") << QList<int>{losAngeles, london, tokyo}
                               << QStringList{"sheetCancelButton", "sheetDeleteButton", "sheetMergeButton"};
    }

    void sheetShowsTheActionsThatApply() {
        QFETCH(QList<int>, ticked);
        QFETCH(QStringList, buttons);
        enterManageMode();
        tick(ticked);
        QCOMPARE(sheetButtons(), buttons);
        // The sheet is visible exactly when something is ticked, while the import bar is gone for
        // the whole mode, even with no ticks. The empty row ends after these checks because it has
        // no sheet to measure.
        QCOMPARE(_f.isShown(QStringLiteral("lineManageBottomSheet")), !ticked.isEmpty());
        QVERIFY(!_f.isShown(QStringLiteral("lineImportBar")));
        if (ticked.isEmpty())
            return;

        QQuickItem* sheet = _f.findShown(QStringLiteral("lineManageBottomSheet"));
        QCOMPARE(colorOf(sheet), QColor("#2C2A2E"));
        QCOMPARE(sceneRect(sheet), QRectF(0, 900 - 88, 413, 88));
        // Right-aligned, 16 apart, each 100 x 40 with 24 around.
        qreal right = 413 - 24;
        // Walks from the rightmost button to the left, carrying the right edge along. It starts at
        // 413 - 24 = 389, so the last button begins at x 289; the next right edge is 289 - 16 =
        // 273, giving x 173, and a third button begins at x 57. All have their top at 900 - 88 +
        // 24 = 836.
        for (qsizetype i = buttons.size() - 1; i >= 0; --i) {
            const QRectF at = sceneRect(_f.findShown(buttons.at(i)));
            QCOMPARE(at, QRectF(right - 100, 900 - 88 + 24, 100, 40));
            right = at.left() - 16;
        }
        QCOMPARE(_f.textOf(QStringLiteral("cancelButtonLabel")), QStringLiteral("Cancel"));
        QQuickItem* deleteButton = _f.findShown(QStringLiteral("sheetDeleteButton"));
        QCOMPARE(
            test_support::find(deleteButton, QStringLiteral("menuItemLabel"))->property("text").toString(),
            QStringLiteral("Delete"));
        // Looked up once and read twice, at rest and then under the pointer. The first reading has
        // to come before `moveOver`, or it would see the hover colour.
        QQuickItem* fill = test_support::find(deleteButton, QStringLiteral("menuItemFill"));
        QCOMPARE(colorOf(fill), QColor("#9540FF"));
        _f.moveOver(deleteButton);
        QCOMPARE(colorOf(fill), QColor("#7415E9"));
        if (buttons.contains(QStringLiteral("sheetMergeButton"))) {
            QCOMPARE(test_support::find(_f.findShown(QStringLiteral("sheetMergeButton")),
                                        QStringLiteral("menuItemLabel"))
                         ->property("text")
                         .toString(),
                     QStringLiteral("Merge"));
            _f.saveScreenshot(QStringLiteral("lines-manage-sheet"));
        }
    }

    // "Cancel" in the sheet ends the mode with nothing changed in the store.
    void sheetCancelEndsTheMode() {
        enterManageMode();
        tick({london, tokyo});
        // A copy, not a reference, so that it still describes the state before "Cancel". Its first
        // group holds every stored line, since `init` stores a single group.
        const QList<LineGroup> before = lines()->lineGroups();
        _f.clickShown(QStringLiteral("sheetCancelButton"));
        QVERIFY(!controller()->isManageMode());
        QVERIFY(controller()->selectedLineIds().isEmpty());
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
        QVERIFY(_f.isShown(QStringLiteral("lineImportBar")));
        QCOMPARE(lines()->allLines().size(), before.first().lines.size());
        QCOMPARE(openDialogs(), 0);
    }

    // The connected line among the ticked ones cannot be deleted; merging is still allowed.
    void deleteRefusedWhileConnectedLineTicked() {
        // Connected before manage mode is entered, so the line is already in use when it is ticked
        // and the delete button is pressed.
        connectThrough(tokyo);
        enterManageMode();
        tick({london, tokyo});
        _f.clickShown(QStringLiteral("sheetDeleteButton"));
        QTRY_COMPARE(_f.shownToast(), QStringLiteral("The IP is connecting"));
        QCOMPARE(_f.shownToastIcon().fileName(), QStringLiteral("toast_warn.webp"));
        // Gives a dialog that opens late the time to show up; checking the count at once would
        // prove little. The mode, the ticks and the store must all be unchanged after the refusal.
        QTest::qWait(350);
        QCOMPARE(openDialogs(), 0);
        QVERIFY(controller()->isManageMode());
        QCOMPARE(controller()->selectedLineIds(), idsOf({london, tokyo}));
        QCOMPARE(lines()->allLines().size(), _f.demo.lines().size());

        // Uses the ticks left over from the refused deletion, so it also shows that the refusal
        // did not disturb them.
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        QVERIFY(waitForDialog(QStringLiteral("mergeGroupDialog")));
    }

    void deleteAllowedWhenConnectedLineNotTicked() {
        connectThrough(tokyo);
        enterManageMode();
        tick({london});
        _f.clickShown(QStringLiteral("sheetDeleteButton"));
        QQuickItem* dialog = waitForDialog(QStringLiteral("deleteLinesDialog"));
        QVERIFY(dialog);
        // An empty toast text means the warning about the connected line was not raised: the
        // refusal depends on the ticked lines, not on a connection merely existing.
        QCOMPARE(_f.shownToast(), QString());
        clickIn(dialog, "dialogConfirmButton");
        QTRY_VERIFY(!controller()->isManageMode());
        QCOMPARE(lines()->allLines().size(), _f.demo.lines().size() - 1);
        // Compares `feature` with the demo line because the deleted line can no longer be fetched
        // from the store.
        for (const Line& line : lines()->allLines())
            QVERIFY(line.feature != _f.demo.lines().at(london).feature);
        QVERIFY(lines()->allLines().contains(_f.storedLine(tokyo)));
        QCOMPARE(AccelerateService::to()->connectState(), AccelerateService::ConnectState::connected);
    }

    // The back arrow, "Cancel", a click outside and Escape leave everything as it was; "Confirm" takes the
    // ticked lines out and ends the mode.
    void deleteDialog() {
        enterManageMode();
        tick({losAngeles, tokyo});
        _f.clickShown(QStringLiteral("sheetDeleteButton"));
        QQuickItem* dialog = waitForDialog(QStringLiteral("deleteLinesDialog"));
        QVERIFY(dialog);
        QCOMPARE(inDialog(dialog, "dialogTitle")->property("text").toString(), QStringLiteral("Delete"));
        QCOMPARE(inDialog(dialog, "deleteLinesText")->property("text").toString(), kDeleteText);
        QCOMPARE(colorOf(inDialog(dialog, "deleteLinesText")), QColor("#FFFFFF"));
        QCOMPARE(inDialog(dialog, "cancelButtonLabel")->property("text").toString(),
                 QStringLiteral("Cancel"));
        QCOMPARE(inDialog(dialog, "confirmButtonLabel")->property("text").toString(),
                 QStringLiteral("Confirm"));
        _f.saveScreenshot(QStringLiteral("lines-delete-dialog"));

        // x 800 lies to the right of the 413 wide panel, so the click lands on the dimmed part of
        // the window. The pause after the three attempts leaves time for a closing to take effect
        // before the dialog is checked to be still open.
        QTest::mouseClick(_f.window(), Qt::LeftButton, {}, QPoint(800, 300));
        QTest::keyClick(_f.window(), Qt::Key_Escape);
        QTest::keyClick(_f.window(), Qt::Key_Back);
        QTest::qWait(400);
        QCOMPARE(openDialogs(), 1);
        QVERIFY(dialog->isVisible());

        // Each round closes the dialog one way, checks that ticks and store are unchanged, and
        // opens it again. `dialog` is replaced at the end because the old item is closing; after
        // the last round it therefore points to an open dialog, which the confirmation below
        // needs.
        for (const char* closer : {"dialogBackArrow", "dialogCancelButton"}) {
            clickIn(dialog, closer);
            QCOMPARE(openDialogs(), 0);
            QVERIFY(controller()->isManageMode());
            QCOMPARE(controller()->selectedLineIds(), idsOf({losAngeles, tokyo}));
            QCOMPARE(lines()->allLines().size(), _f.demo.lines().size());
            _f.clickShown(QStringLiteral("sheetDeleteButton"));
            QTRY_COMPARE(openDialogs(), 1);
            dialog = waitForDialog(QStringLiteral("deleteLinesDialog"));
        }

        // Taken before the deletion, so that the untouched line can be compared whole with what
        // the store holds afterwards.
        const Line kept = _f.storedLine(london);
        clickIn(dialog, "dialogConfirmButton");
        QTRY_VERIFY(!controller()->isManageMode());
        QVERIFY(controller()->selectedLineIds().isEmpty());
        QCOMPARE(lines()->allLines().size(), _f.demo.lines().size() - 2);
        for (const Line& line : lines()->allLines())
            QVERIFY(line.feature != _f.demo.lines().at(losAngeles).feature &&
                    line.feature != _f.demo.lines().at(tokyo).feature);
        QVERIFY(lines()->allLines().contains(kept));
        QTRY_VERIFY(_f.isShown(QStringLiteral("lineImportBar")));
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
    }

    // Nothing is checked while typing; "Confirm" refuses an empty or blank name and takes any other as
    // typed; Enter in the field confirms as "Confirm" does.
    void mergeNeedsAName() {
        enterManageMode();
        tick({london, tokyo});
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        QQuickItem* dialog = waitForDialog(QStringLiteral("mergeGroupDialog"));
        QVERIFY(dialog);
        QCOMPARE(inDialog(dialog, "dialogTitle")->property("text").toString(),
                 QStringLiteral("Merge into a new group"));
        QQuickItem* field = inDialog(dialog, "mergeGroupNameField");
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(field->property("placeholderText").toString(), QStringLiteral("Please set the group name"));
        QQuickItem* box = inDialog(dialog, "mergeGroupNameBox");
        QCOMPARE(borderColorOf(box), QColor("#9540FF"));
        QVERIFY(!inDialog(dialog, "mergeGroupNameError")->isVisible());

        // The field is still empty here. The group count stays at 1 below, which shows that the
        // refusal happens before anything reaches the store.
        clickIn(dialog, "dialogConfirmButton");
        QTest::qWait(100);
        QCOMPARE(openDialogs(), 1);
        QQuickItem* error = inDialog(dialog, "mergeGroupNameError");
        QVERIFY(error->isVisible());
        QCOMPARE(error->property("text").toString(), QStringLiteral("Please set the group name"));
        QCOMPARE(colorOf(error), QColor("#FF6561"));
        QCOMPARE(borderColorOf(box), QColor("#FF6561"));
        QVERIFY(sceneRect(error).top() >= sceneRect(box).bottom());
        QCOMPARE(lines()->lineGroups().size(), 1);
        _f.saveScreenshot(QStringLiteral("lines-merge-dialog-error"));

        // Typing does not re-check: the complaint stays until the next "Confirm". A name of blanks is
        // no name.
        QTest::keyClick(_f.window(), Qt::Key_Space);
        QCOMPARE(field->property("text").toString(), QStringLiteral(" "));
        QVERIFY(error->isVisible());
        clickIn(dialog, "dialogConfirmButton");
        QTest::qWait(100);
        QCOMPARE(openDialogs(), 1);
        QVERIFY(error->isVisible());
        QCOMPARE(lines()->lineGroups().size(), 1);

        // Typed after the blank already in the field, so the name becomes " Trips " with a space
        // at each end. The stored name is compared with both spaces: blanks count only when
        // deciding whether there is a name, and are not trimmed from it.
        _f.type(QStringLiteral("Trips "));
        QTest::keyClick(_f.window(), Qt::Key_Return);
        QTRY_VERIFY(!controller()->isManageMode());
        QCOMPARE(openDialogs(), 0);
        QCOMPARE(lines()->lineGroups().size(), 2);
        // The merged group is expected at the front of the list, ahead of the sample group, with
        // its lines in the order London, Tokyo.
        const LineGroup merged = lines()->lineGroups().first();
        QCOMPARE(merged.name(), QStringLiteral(" Trips "));
        QCOMPARE(merged.lines.size(), 2);
        QCOMPARE(merged.lines.at(0).feature, _f.demo.lines().at(london).feature);
        QCOMPARE(merged.lines.at(1).feature, _f.demo.lines().at(tokyo).feature);
        QVERIFY(controller()->selectedLineIds().isEmpty());
        QTRY_VERIFY(_f.isShown(QStringLiteral("lineImportBar")));
    }

    // The name typed before stays for the next opening while the sheet is shown, without the last
    // opening's complaint; a new sheet starts empty.
    void mergeNameKeptBetweenOpenings() {
        enterManageMode();
        tick({london, tokyo});
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        QQuickItem* dialog = waitForDialog(QStringLiteral("mergeGroupDialog"));
        // Confirming with no name brings up the complaint on purpose, so that the next opening can
        // be checked to have kept the name but not the complaint.
        clickIn(dialog, "dialogConfirmButton");
        _f.type(QStringLiteral("Work lines"));
        QTest::keyClick(_f.window(), Qt::Key_Escape);
        QCOMPARE(openDialogs(), 1);
        clickIn(dialog, "dialogBackArrow");
        QCOMPARE(openDialogs(), 0);
        QVERIFY(controller()->isManageMode());
        QCOMPARE(controller()->selectedLineIds(), idsOf({london, tokyo}));

        _f.clickShown(QStringLiteral("sheetMergeButton"));
        QTRY_COMPARE(openDialogs(), 1);
        dialog = waitForDialog(QStringLiteral("mergeGroupDialog"));
        QCOMPARE(inDialog(dialog, "mergeGroupNameField")->property("text").toString(),
                 QStringLiteral("Work lines"));
        QVERIFY(!inDialog(dialog, "mergeGroupNameError")->isVisible());
        clickIn(dialog, "dialogCancelButton");
        QCOMPARE(openDialogs(), 0);
        QCOMPARE(lines()->lineGroups().size(), 1);

        // One tick less keeps the sheet (and the name); none hides it, and the next sheet starts afresh.
        tick({tokyo});
        QCOMPARE(sheetButtons(), (QStringList{"sheetCancelButton", "sheetDeleteButton"}));
        tick({tokyo});
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        dialog = waitForDialog(QStringLiteral("mergeGroupDialog"));
        QCOMPARE(inDialog(dialog, "mergeGroupNameField")->property("text").toString(),
                 QStringLiteral("Work lines"));
        clickIn(dialog, "dialogCancelButton");
        // Unticks both lines, which hides the sheet. The same call two lines further down ticks
        // them again and brings up a new sheet, whose name field has to be empty.
        tick({london, tokyo});
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
        tick({london, tokyo});
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        dialog = waitForDialog(QStringLiteral("mergeGroupDialog"));
        QCOMPARE(inDialog(dialog, "mergeGroupNameField")->property("text").toString(), QString());
    }

    // Both dialogs rise from the bottom of the line panel: its width exactly, against the window's
    // bottom-left corner, over the dimmed window.
    void dialogsCoverThePanelBottom_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("content");
        QTest::newRow("delete") << "sheetDeleteButton"
                                << "deleteLinesDialog";
        QTest::newRow("merge") << "sheetMergeButton"
                               << "mergeGroupDialog";
    }

    // Runs once for each dialog, because both must have the same frame, button band and button
    // places.
    void dialogsCoverThePanelBottom() {
        QFETCH(QString, button);
        QFETCH(QString, content);
        enterManageMode();
        tick({london, tokyo});
        _f.clickShown(button);
        QQuickItem* dialog = waitForDialog(content);
        QVERIFY(dialog);
        const QRectF box = sceneRect(inDialog(dialog, "dialogBox"));
        QCOMPARE(box.left(), 0.0);
        QCOMPARE(box.width(), 413.0);
        QCOMPARE(box.bottom(), 900.0);
        // The height depends on the content, so only limits are checked: taller than the 88 high
        // button band alone, and well short of the window.
        QVERIFY(box.height() > 88 && box.height() < 400);
        // The box itself is fully transparent and only clips; the visible colour comes from the
        // frame background inside it. The dimming is black at 127 of 255, about half.
        QCOMPARE(colorOf(inDialog(dialog, "dialogBox")).alpha(), 0);
        QCOMPARE(colorOf(inDialog(dialog, "dialogDimming")), QColor(0, 0, 0, 127));

        QQuickItem* background = inDialog(dialog, "dialogFrameBackground");
        QCOMPARE(colorOf(background), QColor("#171717"));
        QCOMPARE(background->property("radius").toDouble(), 16.0);
        QCOMPARE(borderColorOf(background), QColor("#2C2A2E"));
        // Only the top corners are round: the background reaches below the box, which cuts it off.
        QCOMPARE(sceneRect(background).top(), box.top());
        // All four corners of the background have radius 16, so it must reach at least 16 below
        // the box for the lower two to fall outside the visible part.
        QVERIFY(sceneRect(background).bottom() >= box.bottom() + 16);
        QQuickItem* band = inDialog(dialog, "dialogButtonBand");
        QCOMPARE(colorOf(band), QColor("#2C2A2E"));
        QCOMPARE(sceneRect(band), QRectF(0, 900 - 88, 413, 88));
        // The places work out to x 289 for confirm and x 173 for cancel, both with their top at
        // 836. These are the same places the sheet uses for its two rightmost buttons.
        QCOMPARE(sceneRect(inDialog(dialog, "dialogConfirmButton")),
                 QRectF(413 - 24 - 100, 900 - 88 + 24, 100, 40));
        QCOMPARE(sceneRect(inDialog(dialog, "dialogCancelButton")),
                 QRectF(413 - 24 - 100 - 16 - 100, 900 - 88 + 24, 100, 40));
        const QRectF arrow = sceneRect(inDialog(dialog, "dialogBackArrow"));
        QCOMPARE(arrow.size(), QSizeF(16, 16));
        QCOMPARE(arrow.left(), 24.0);
        QVERIFY(arrow.top() >= box.top() + 24);

        // What a person sees: the frame's top corner cut round, the square band at the bottom, and the
        // window dimmed beside it.
        const QImage shown = _f.window()->grabWindow();
        // Item positions serve directly as pixel positions here, which holds at a device pixel
        // ratio of 1. The point (40, 8) from the corner is inside the frame. The point (1, 1) is
        // about 21 away from the corner arc's centre at (16, 16), beyond the radius of 16, so the
        // dimmed window must show there.
        const QPoint topLeft = box.topLeft().toPoint();
        QCOMPARE(shown.pixelColor(topLeft + QPoint(40, 8)), QColor("#171717"));
        QVERIFY(shown.pixelColor(topLeft + QPoint(1, 1)) != QColor("#171717"));
        // Both points are near the bottom corners, where a rounding of 16 would have cut the band
        // away; finding its colour there shows that the corners are square.
        QCOMPARE(shown.pixelColor(QPoint(1, 898)), QColor("#2C2A2E"));
        QCOMPARE(shown.pixelColor(QPoint(411, 898)), QColor("#2C2A2E"));
        if (content == QLatin1String("deleteLinesDialog"))
            clickIn(dialog, "dialogCancelButton");
    }
};

// The class is declared with Q_OBJECT in a source file, so the generated moc code has to be
// included after it for the slots to be found and linked.
VELMO_TEST_MAIN(LineManageSheetTest, QApplication)

#include "line_manage_sheet_test.moc"
