/*
 * Drives the line resources panel of the main window as a user would, with mouse, keyboard, wheel
 * and clipboard, and checks what becomes visible and what the services then hold. The fixture
 * starts the application before each test and stops it afterwards, so a test has no groups until
 * it imports some or stores the sample group. Input goes in through the fixture or QtTest; results
 * are read back from the shown items, from the controller and line service, and from the requests
 * the demo API recorded. Results that arrive later are polled with the QTRY macros, while things
 * that must not happen get a fixed wait before they are checked.
 */
#include "await_task.h"
#include "main_window_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_controller.h"
#include "platform/url_opener.h"
#include "services/line_manage_service.h"
#include "test_support.h"

#include <QClipboard>
#include <QCursor>
#include <QDateTime>
#include <QGuiApplication>
#include <QTextDocumentFragment>
#include <QWheelEvent>
#include <QtTest>

namespace {

using test_support::sceneRect;

// The whole URL is compared with what the recording opener received, so a change of host, port or
// path on either side fails websiteLinkOpensLoginPage.
const QUrl kLoginPage(QStringLiteral("http://127.0.0.1:8932/login"));
const QString kImportedToast = QStringLiteral("Line resource imported successfully");

// Counts by the end of the path, so whatever prefix the API is served under does not matter. The
// tests compare the total itself, not a difference, which means that storing the sample group
// through the fixture has to add nothing to it: the test with unreadable text still expects 0
// after doing so.
int ipListRequests(const DemoApiServer& demo) {
    int count = 0;
    for (const DemoRequest& request : demo.requests())
        if (request.path.endsWith(QLatin1String("/ip/list")))
            ++count;
    return count;
}

} // namespace

class LineResourcesPanelTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    // Looked up at each call, so this object holds no pointer across the stop and start between
    // two tests.
    MainController* controller() const { return MainController::to(); }

    LineManageService* lines() const { return LineManageService::to(); }

    // The first `count` of the demo's sample links, one per line, as a person copies them.
    QString sampleLinks(int count) const {
        // Empty lines are dropped before counting and the result has no newline at its end, so it
        // can be compared directly with the field's text. For a text "a", blank, "b", "c" and a
        // count of 2 the result is "a\nb". A count beyond the number of links gives all of them.
        return _f.demo.sampleLinksText()
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts)
            .mid(0, count)
            .join('\n');
    }

    QString importFieldText() const {
        // The item is used without a null check, so call this only while the import field is
        // shown. In the management mode findShown() returns null for it, as
        // cancelKeepsTypedTextAndClearsTicks checks.
        return _f.findShown(QStringLiteral("lineImportField"))->property("text").toString();
    }

    void clickImportField() { _f.clickShown(QStringLiteral("lineImportField")); }

    // The text as a person reads it, markup and all taken away.
    QString readable(const QString& objectName) const {
        // Parsing as HTML drops the link's tags and turns line breaks in the markup into "\n", so
        // the expected text can be written without knowing how the label is marked up.
        return QTextDocumentFragment::fromHtml(_f.textOf(objectName)).toPlainText();
    }

    // A missing row is recorded as a failure, but the macro returns from this helper only, and the
    // calling test goes on with its next statement. The group has to be open first, since its rows
    // are what is clicked.
    void clickRowOf(int sample) {
        QQuickItem* row = _f.rowOf(sample);
        QVERIFY2(row, "no row for the sample line");
        _f.click(row);
    }

    // Reads the list's count of entries, which includes groups scrolled out of view that have no
    // item built. A list that is not shown counts as 0, the same as an empty one.
    int shownGroupEntries() const {
        auto* list = _f.findShown(QStringLiteral("lineGroupList"));
        return list ? list->property("count").toInt() : 0;
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    // Runs before each row of a data-driven test as well, so the three rows of
    // textWithoutLinkChangesNothing each get a freshly started application. Nothing follows the
    // call, so its result is not needed here.
    void init() { _f.startForTest(); }

    // The clipboard belongs to the whole process and, on most platforms, to the desktop, so it
    // outlives a stop of the fixture. Without the clearing, links copied by one test would still
    // be there to paste in the next.
    void cleanup() {
        QGuiApplication::clipboard()->clear();
        _f.stopForTest();
    }

    void panelLayout() {
        QQuickItem* panel = _f.findShown(QStringLiteral("lineResourcesPanel"));
        // The other vertical positions follow from this rectangle: it starts at 80 and is 820
        // high, so its bottom lies at 900, and the expressions below count down from 80 or up from
        // 900.
        QCOMPARE(sceneRect(panel), QRectF(0, 80, 413, 820));
        QCOMPARE(colorOf(panel), QColor("#171717"));
        QQuickItem* title = _f.findShown(QStringLiteral("lineResourcesTitle"));
        QCOMPARE(_f.textOf(QStringLiteral("lineResourcesTitle")), QStringLiteral("Line Resources"));
        QCOMPARE(colorOf(title), QColor("#FFFFFF"));
        QCOMPARE(title->property("font").value<QFont>().pixelSize(), 16);
        QCOMPARE(title->property("font").value<QFont>().weight(), QFont::Medium);
        QCOMPARE(sceneRect(title).left(), 24.0);
        QCOMPARE(sceneRect(title).center().y(), 80 + 24 + 12.0);

        QQuickItem* bar = _f.findShown(QStringLiteral("lineImportBar"));
        QCOMPARE(sceneRect(bar), QRectF(0, 900 - 88, 413, 88));
        QCOMPARE(colorOf(bar), QColor("#2C2A2E"));
        QQuickItem* button = _f.findShown(QStringLiteral("lineImportButton"));
        // Left edge 413 - 24 - 80 = 309 and top 900 - 88 + 24 = 836. The field's box below is 413
        // - 48 - 16 - 80 = 269 wide from x = 24, so it ends at 293 and leaves a gap of 16 before
        // the button.
        QCOMPARE(sceneRect(button), QRectF(413 - 24 - 80, 900 - 88 + 24, 80, 40));
        QCOMPARE(_f.textOf(QStringLiteral("confirmButtonLabel")), QStringLiteral("Import"));
        QQuickItem* field = _f.findShown(QStringLiteral("lineImportField"));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("lineImportFieldBox"))),
                 QRectF(24, 900 - 88 + 24, 413 - 48 - 16 - 80, 40));
        QQuickItem* hint = _f.findShown(QStringLiteral("lineImportHint"));
        QCOMPARE(_f.textOf(QStringLiteral("lineImportHint")),
                 QStringLiteral("Please enter the resource link"));
        QCOMPARE(colorOf(hint), QColor("#4A4750"));
        QCOMPARE(hint->property("font").value<QFont>().pixelSize(), 14);
        // The hint has to begin exactly where typed text would: the box's corner at (24, 836) plus
        // the field's padding of 16 and 10 gives (40, 846). Changing the padding checked below
        // without moving the hint would make the text jump at the first key.
        QCOMPARE(sceneRect(hint).topLeft(), QPointF(24 + 16, 900 - 88 + 24 + 10));
        QCOMPARE(field->property("leftPadding").toDouble(), 16.0);
        QCOMPARE(field->property("rightPadding").toDouble(), 16.0);
        QCOMPARE(field->property("topPadding").toDouble(), 10.0);
        QCOMPARE(field->property("font").value<QFont>().pixelSize(), 14);
        QCOMPARE(colorOf(field), QColor("#FFFFFF"));

        // The field waits for the user; its outline turns to the accent once it has the keyboard.
        QQuickItem* box = _f.findShown(QStringLiteral("lineImportFieldBox"));
        // Has to be checked before the click below, which gives the field the keyboard and changes
        // the outline.
        QVERIFY(!field->hasActiveFocus());
        QCOMPARE(colorOf(box), QColor("#171717"));
        QCOMPARE(box->property("radius").toDouble(), 8.0);
        QCOMPARE(borderColorOf(box), QColor("#4A4750"));
        clickImportField();
        QVERIFY(field->hasActiveFocus());
        QCOMPARE(borderColorOf(box), QColor("#9540FF"));
    }

    // No group yet: where to get one, no way into the management mode, and an importer that works.
    // The first import replaces all that by the group and the settings button.
    void emptyStateGivesWayToFirstImport() {
        QVERIFY(_f.isShown(QStringLiteral("emptyLinesState")));
        QCOMPARE(readable(QStringLiteral("emptyLinesText")),
                 QStringLiteral("No available line resources at the moment.\nPlease go to VelmoProxy\u2019s "
                                "dashboard to add or purchase"));
        QQuickItem* text = _f.findShown(QStringLiteral("emptyLinesText"));
        QCOMPARE(colorOf(text), QColor("#CCCCCC"));
        QCOMPARE(text->property("linkColor").value<QColor>(), QColor("#BC86FF"));
        QCOMPARE(text->property("font").value<QFont>().pixelSize(), 12);
        QCOMPARE(text->property("horizontalAlignment").toInt(), int(Qt::AlignHCenter));
        QVERIFY(!_f.isShown(QStringLiteral("lineGroupList")));
        QVERIFY(!_f.isShown(QStringLiteral("lineSettingsButton")));
        QVERIFY(!_f.isShown(QStringLiteral("lineCancelButton")));
        QVERIFY(!_f.isShown(QStringLiteral("lineRefreshButton")));
        _f.saveScreenshot(QStringLiteral("lines-empty"));

        // Pasted as a person pastes: two links, one per line.
        QGuiApplication::clipboard()->setText(sampleLinks(2));
        clickImportField();
        QTest::keyClick(_f.window(), Qt::Key_V, Qt::ControlModifier);
        // Equality with the copied text shows that the paste keeps the newline between the two
        // links. The controller's copy is compared as well, since the field and importController()
        // must hold the same text.
        QTRY_COMPARE(importFieldText(), sampleLinks(2));
        QCOMPARE(controller()->importController()->text(), sampleLinks(2));
        _f.clickShown(QStringLiteral("lineImportButton"));

        // The import finishes some time after the click, so the group is waited for. Two links
        // become one group of two lines, and they are looked up with a single request, not one for
        // each link.
        QTRY_COMPARE(lines()->lineGroups().size(), 1);
        QCOMPARE(lines()->lineGroups().first().lines.size(), 2);
        QCOMPARE(ipListRequests(_f.demo), 1);
        QTRY_COMPARE(_f.shownToast(), kImportedToast);
        QCOMPARE(importFieldText(), QString());
        QVERIFY(!_f.isShown(QStringLiteral("emptyLinesState")));
        QCOMPARE(shownGroupEntries(), 1);
        QVERIFY(_f.isShown(QStringLiteral("lineSettingsButton")));
        QVERIFY(!_f.isShown(QStringLiteral("lineRefreshButton")));
        // The new group starts closed, so its header has to be clicked before any rows can be
        // counted.
        _f.clickShown(QStringLiteral("groupHeader"));
        QTRY_COMPARE(
            test_support::findAll(_f.findShown(QStringLiteral("lineGroupList")), QStringLiteral("lineRow"))
                .size(),
            2);
        // Waits until the toast has gone, which keeps it out of the screenshot.
        QTRY_COMPARE(_f.shownToast(), QString());
        _f.saveScreenshot(QStringLiteral("lines-normal-list"));
    }

    // Text without a readable link is left for the user to correct: nothing is asked or stored, and
    // a warning says how many lines could not be read.
    void textWithoutLinkChangesNothing_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("toast");
        QTest::newRow("words") << "hello there"
                               << "1 link could not be read";
        QTest::newRow("a link of another kind") << "http://127.0.0.1/abc"
                                                << "1 link could not be read";
        // Each line that cannot be read counts by itself: two lines give "2 links", while the
        // single lines above give the singular "1 link".
        QTest::newRow("socks without a body") << "socks://\nsocks://!!!"
                                              << "2 links could not be read";
    }

    void textWithoutLinkChangesNothing() {
        QFETCH(QString, typed);
        QFETCH(QString, toast);
        _f.storeSampleGroup();
        const QList<LineGroup> before = lines()->lineGroups();
        clickImportField();
        _f.type(typed);
        QCOMPARE(importFieldText(), typed);
        _f.clickShown(QStringLiteral("lineImportButton"));
        // A request or a new group that must not appear cannot be waited for, so a wrongly started
        // import gets 300 ms to show itself before the checks. The toast is read last, by polling.
        QTest::qWait(300);
        QCOMPARE(importFieldText(), typed);
        QCOMPARE(controller()->importController()->text(), typed);
        QCOMPARE(lines()->lineGroups().size(), before.size());
        QCOMPARE(shownGroupEntries(), 1);
        QCOMPARE(ipListRequests(_f.demo), 0);
        QTRY_COMPARE(_f.shownToast(), toast);
    }

    // Several typed lines: Enter breaks the line instead of importing, and the field scrolls inside
    // its 40 pixels.
    void enterBreaksTheLine() {
        clickImportField();
        _f.type(QStringLiteral("socks://abc"));
        QVERIFY(!_f.isShown(QStringLiteral("lineImportHint")));
        _f.saveScreenshot(QStringLiteral("lines-import-typing"));
        for (int i = 0; i < 11; ++i)
            QTest::keyClick(_f.window(), Qt::Key_Backspace);
        _f.type(sampleLinks(3));
        QCOMPARE(importFieldText(), sampleLinks(3));
        QQuickItem* field = _f.findShown(QStringLiteral("lineImportField"));
        // The three links hold two newlines. The field itself grows beyond 40 while the scroller
        // around it keeps its height, so the extra text scrolls and does not push the bar upwards.
        // The group count of 0 below shows that neither newline started an import.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("lineImportScroller"))).height(), 40.0);
        QVERIFY(field->height() > 40);
        QCOMPARE(lines()->lineGroups().size(), 0);
        _f.clickShown(QStringLiteral("lineImportButton"));
        QTRY_COMPARE(lines()->lineGroups().size(), 1);
        QCOMPARE(lines()->lineGroups().first().lines.size(), 3);
    }

    // The settings button enters the management mode, which swaps the importer for nothing (until a
    // line is ticked), shows the refresh button and turns the settings button into "Cancel".
    void headerFollowsTheMode() {
        _f.storeSampleGroup();
        QQuickItem* settings = _f.findShown(QStringLiteral("lineSettingsButton"));
        QVERIFY(settings);
        // The button spans x from 365 to 389. The "Cancel" button that takes its place starts at
        // 413 - 24 - 77 = 312 and also ends at 389, so the right edge stays put when the mode
        // changes.
        QCOMPARE(sceneRect(settings), QRectF(413 - 24 - 24, 80 + 24, 24, 24));
        QQuickItem* settingsFill = _f.findShown(QStringLiteral("lineSettingsButtonFill"));
        QCOMPARE(colorOf(settingsFill), QColor("#2C2A2E"));
        QCOMPARE(settingsFill->property("radius").toDouble(), 12.0);
        _f.moveOver(settings);
        QCOMPARE(colorOf(settingsFill), QColor("#4A4750"));

        _f.click(settings);
        QVERIFY(controller()->isManageMode());
        QVERIFY(!_f.isShown(QStringLiteral("lineSettingsButton")));
        QVERIFY(!_f.isShown(QStringLiteral("lineImportBar")));
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
        // With nothing at the bottom the list reaches down to 20 above the panel's edge.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("lineGroupList"))).bottom(), 900 - 20.0);

        QQuickItem* cancel = _f.findShown(QStringLiteral("lineCancelButton"));
        QCOMPARE(sceneRect(cancel), QRectF(413 - 24 - 77, 80 + 24, 77, 24));
        QCOMPARE(_f.textOf(QStringLiteral("lineCancelButtonLabel")), QStringLiteral("Cancel"));
        QCOMPARE(colorOf(_f.findShown(QStringLiteral("lineCancelButtonLabel"))), QColor("#CCCCCC"));
        QQuickItem* cancelFill = _f.findShown(QStringLiteral("lineCancelButtonFill"));
        QCOMPARE(borderWidthOf(cancelFill), 0.5);
        QCOMPARE(borderColorOf(cancelFill), QColor("#3D3942"));
        _f.moveOver(cancel);
        QCOMPARE(colorOf(cancelFill), QColor("#2C2A2E"));

        QQuickItem* refresh = _f.findShown(QStringLiteral("lineRefreshButton"));
        QVERIFY(refresh);
        QCOMPARE(sceneRect(refresh).size(), QSizeF(24, 24));
        // The button sits 6 to the right of the title, so its place depends on the measured width
        // of the text. Both sides are evaluated again at each try, which lets the layout settle.
        QTRY_COMPARE(sceneRect(refresh).left(),
                     sceneRect(_f.findShown(QStringLiteral("lineResourcesTitle"))).right() + 6);
        QQuickItem* refreshFill = _f.findShown(QStringLiteral("lineRefreshButtonFill"));
        // The pointer is taken off the buttons first, so that the resting look is read and not the
        // hover look. Only the alpha is compared, because the other channels of a fully
        // transparent colour cannot be seen.
        _f.moveAway();
        QCOMPARE(colorOf(refreshFill).alpha(), 0);
        QCOMPARE(borderWidthOf(refreshFill), 0.0);
        _f.moveOver(refresh);
        QCOMPARE(colorOf(refreshFill), QColor("#4A4750"));
        QCOMPARE(borderWidthOf(refreshFill), 0.5);
        QCOMPARE(borderColorOf(refreshFill), QColor("#3D3942"));

        _f.click(cancel);
        QVERIFY(!controller()->isManageMode());
        QVERIFY(_f.isShown(QStringLiteral("lineSettingsButton")));
        QVERIFY(!_f.isShown(QStringLiteral("lineRefreshButton")));
        QVERIFY(_f.isShown(QStringLiteral("lineImportBar")));
    }

    // The refresh button asks the API about every distinct line once.
    void refreshButtonRefreshesAllLines() {
        _f.storeSampleGroup();
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        _f.clickShown(QStringLiteral("lineRefreshButton"));
        QTRY_COMPARE(ipListRequests(_f.demo), 1);
        // Reads the newest recorded request, so the list query has to be the last one the demo API
        // received. The size of featureList is compared with the distinct lines, so a line present
        // in several groups is asked about once.
        const QJsonDocument body = QJsonDocument::fromJson(_f.demo.requests().constLast().body);
        QCOMPARE(body.object().value(QStringLiteral("featureList")).toArray().size(),
                 lines()->uniqueLines().size());
        QVERIFY(controller()->isManageMode());
    }

    // The bottom area: nothing until a line is ticked, the sheet while one is, and the importer with
    // the text typed before once the mode is left; the ticks are gone then.
    void cancelKeepsTypedTextAndClearsTicks() {
        _f.storeSampleGroup();
        QTRY_VERIFY(_f.isShown(QStringLiteral("groupHeader")));
        // The rows can be clicked only once the group is open, and the frame waited for below
        // gives them their place. This is done before entering the management mode.
        _f.clickShown(QStringLiteral("groupHeader"));
        _f.waitForFrame();
        clickImportField();
        _f.type(QStringLiteral("half a link"));
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QVERIFY(!_f.findShown(QStringLiteral("lineImportField")));

        // The first click ticks the row and the second takes the tick away, so the sheet has to
        // come and go with it. While the sheet is up the list ends at 900 - 88 - 20 = 792 instead
        // of 880, so no row is covered.
        clickRowOf(0);
        QVERIFY(_f.isShown(QStringLiteral("lineManageBottomSheet")));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("lineManageBottomSheet"))),
                 QRectF(0, 900 - 88, 413, 88));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("lineGroupList"))).bottom(), 900 - 88 - 20.0);
        clickRowOf(0);
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
        clickRowOf(2);
        // Ticks are kept as ids that include the group, so the same line in another group would be
        // a different entry. Row 0 must be absent because its second click removed it.
        QCOMPARE(controller()->selectedLineIds(), QList<LineId>{_f.storedLine(2).groupLineId()});

        _f.clickShown(QStringLiteral("lineCancelButton"));
        QVERIFY(!controller()->isManageMode());
        QVERIFY(controller()->selectedLineIds().isEmpty());
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
        QCOMPARE(importFieldText(), QStringLiteral("half a link"));
        // Entering again starts with nothing ticked.
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QVERIFY(controller()->selectedLineIds().isEmpty());
        QVERIFY(!_f.isShown(QStringLiteral("lineManageBottomSheet")));
    }

    // Opening or closing a group changes that entry only: the list keeps where it was scrolled to.
    void expandingKeepsTheScrollPosition() {
        // Eight open copies of the sample group make the list more than four times as high as its
        // view, enough to scroll by 300 and still have groups beyond the edge.
        for (int i = 0; i < 8; ++i)
            _f.storeSampleGroup();
        for (const LineGroup& group : lines()->lineGroups())
            controller()->toggleGroupExpanded(*group.header->id);
        _f.waitForFrame();
        QQuickItem* list = _f.findShown(QStringLiteral("lineGroupList"));
        QVERIFY(list);
        const auto contentY = [list] { return list->property("contentY").toReal(); };
        QTRY_VERIFY(list->property("contentHeight").toReal() > 4 * list->height());
        // Only what is in view (and a little around it) is built.
        QVERIFY(test_support::findAll(list, QStringLiteral("lineGroupPanel")).size() < 8);

        // Scrolled down by the wheel, as a person scrolls.
        const QPoint over = centreOf(list);
        // Stops at 300 or after 40 notches, so a list that ignores the wheel fails at the check
        // below instead of looping for ever. The pause after each notch lets the movement run, and
        // the event is given the current time because a hand-built one carries a timestamp of 0.
        for (int step = 0; step < 40 && contentY() < 300; ++step) {
            QWheelEvent wheel(over, _f.window()->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            wheel.setTimestamp(quint64(QDateTime::currentMSecsSinceEpoch()));
            QGuiApplication::sendEvent(_f.window(), &wheel);
            QTest::qWait(30);
        }
        // The position may be noted only after the list has come to rest. Otherwise movement left
        // over from the wheel would look as if closing the group had scrolled the list.
        QTRY_VERIFY2(contentY() >= 300 && !list->property("moving").toBool(),
                     qPrintable(QString::number(contentY())));
        const qreal scrolled = contentY();

        // The first group whose header lies wholly in view.
        QQuickItem* header = nullptr;
        const QRectF view = sceneRect(list);
        // Items may exist a little outside the view, so the header must lie entirely inside it to
        // be clickable. Taking the topmost makes the choice independent of the order in which
        // findAll() returns them.
        for (QQuickItem* candidate : test_support::findAll(list, QStringLiteral("groupHeader")))
            if (candidate->isVisible() && view.contains(sceneRect(candidate)) &&
                (!header || sceneRect(candidate).top() < sceneRect(header).top()))
                header = candidate;
        QVERIFY(header);
        const qreal headerTop = sceneRect(header).top();
        const int expandedBefore = int(controller()->expandedGroupIds().size());

        // All groups are open at this point, so the first click closes this one and the second
        // opens it again. The same header item is used throughout, so the list has to keep that
        // entry's item alive across both changes.
        _f.click(header);
        QCOMPARE(controller()->expandedGroupIds().size(), expandedBefore - 1);
        QTest::qWait(50);
        QCOMPARE(contentY(), scrolled);
        QCOMPARE(sceneRect(header).top(), headerTop);
        _f.saveScreenshot(QStringLiteral("lines-list-one-closed"));

        _f.click(header);
        QCOMPARE(controller()->expandedGroupIds().size(), expandedBefore);
        QTest::qWait(50);
        QCOMPARE(contentY(), scrolled);
        QCOMPARE(sceneRect(header).top(), headerTop);
    }

    // "VelmoProxy" in the empty state opens the website's login page, and nothing else happens.
    void websiteLinkOpensLoginPage() {
        RecordingUrlOpener& opener = _f.platform.urlOpener;
        QQuickItem* text = _f.findShown(QStringLiteral("emptyLinesText"));
        // Where the link lies in the text, found as the pointer would find it.
        QPointF onLink(-1, -1);
        // Scans a grid with steps of 2 and stops at the first point for which linkAt() returns a
        // link, so the position does not depend on font or wrapping. That point lies on the link's
        // upper left edge, so 4 is added across and 1 down to land inside it. If there is no link,
        // x stays at -1 and the check after the loop fails.
        for (qreal y = 1; y < text->height() && onLink.x() < 0; y += 2)
            for (qreal x = 1; x < text->width(); x += 2) {
                QString link;
                QMetaObject::invokeMethod(text, "linkAt", Q_RETURN_ARG(QString, link), Q_ARG(qreal, x),
                                          Q_ARG(qreal, y));
                if (!link.isEmpty()) {
                    onLink = QPointF(x + 4, y + 1);
                    break;
                }
            }
        QVERIFY(onLink.x() >= 0);
        const QPoint at = text->mapToScene(onLink).toPoint();
        // Two moves one pixel apart make sure the pointer really changes position over the link,
        // which is what updates the cursor shape.
        QTest::mouseMove(_f.window(), at - QPoint(1, 0));
        QTest::mouseMove(_f.window(), at);
        QCOMPARE(_f.window()->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(_f.window(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(opener.opened, QList<QUrl>{kLoginPage});
        QVERIFY(_f.isShown(QStringLiteral("emptyLinesState")));
        QVERIFY(!controller()->isManageMode());
        QCOMPARE(_f.shownToast(), QString());

        // Beside the link the text is plain: the arrow, and a click opens nothing.
        const QPoint plain = text->mapToScene(QPointF(text->width() / 2, 2)).toPoint();
        QTest::mouseMove(_f.window(), plain);
        QCOMPARE(_f.window()->cursor().shape(), Qt::ArrowCursor);
        QTest::mouseClick(_f.window(), Qt::LeftButton, {}, plain);
        QTest::qWait(100);
        QCOMPARE(opener.opened.size(), 1);
    }
};

// Q_OBJECT is used in a class defined in a .cpp, so the moc output has to be included here, after
// the class definition it refers to.
VELMO_TEST_MAIN(LineResourcesPanelTest, QApplication)

#include "line_resources_panel_test.moc"
