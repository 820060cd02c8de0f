/*
 * Drives the main page in a real window against a scripted engine and a demo API, and compares
 * what the page shows with the state of the connection service. The fixture is started before and
 * stopped after each test function and data row, so each prepares its own stored lines, selection
 * and engine answers. Scripted delays hold a state open long enough to look at it; a click is
 * checked at once where its effect has to be immediate, and polled where the engine, the API or an
 * animation comes in between. Items are looked up by object name, so the object names used here
 * have to match those of the page.
 */
#include "await_task.h"
#include "canned_api_server.h"
#include "http/http.h"
#include "main_page_fixture.h"
#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "platform/url_opener.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "test_support.h"
#include "utils/commons.h"
#include "utils/settings/settings_keys.h"
#include "velmo_application.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

using State = AccelerateService::ConnectState;
using Answer = FakeEngine::Answer;

namespace {

using test_support::sceneRect;

// Long enough for any one step of the real progress animation plus the engine and API round trips.
constexpr int kStepTimeoutMs = 6000;
// The demo's sample lines by what the tests need of them.
enum SampleLine { losAngeles = 0, london = 2, tokyo = 3 };

const QString kSelectFirst = QStringLiteral("Please select the line first");

// What the status panel shows, as a person reads it.
struct StatusShown {
    // Only the file name is kept, without the directory of the source URL; it is empty when the
    // button is not on screen.
    QString picture; // the connect button's picture file
    QColor dot;
    QString text;
    QString duration; // empty while there is no duration line

    // Compares all four fields, so a polling comparison passes only at a moment when picture, dot,
    // text and duration are right together.
    friend bool operator==(const StatusShown&, const StatusShown&) = default;
};

const QString kDisconnectedPicture = QStringLiteral("main_connect_status_ball_disconnected.webp");
const QString kConnectingPicture = QStringLiteral("main_connect_status_ball_connecting.png");
const QString kConnectedPicture = QStringLiteral("main_connected_status_ball_connected.webp");
// Expected for the failed state as well as for closing, because a failed start is shown while it
// is being wound down.
const QString kClosingPicture = QStringLiteral("main_connect_status_ball_closing.png");
const QColor kGrey("#7E7D85");
// Shared by connecting, closing and failed; grey stands for disconnected and green for connected.
const QColor kAmber("#FFB800");
const QColor kGreen("#56E1A2");

// Returns a heap copy because QTest deletes the string itself, while the buffer behind qPrintable
// lasts only to the end of the statement. The four values go into one arg call, which replaces all
// placeholders in a single pass, so the percent sign in "Connecting...68%" cannot be taken for a
// placeholder. A sample result is {main_connect_status_ball_connecting.png, #ffb800,
// "Connecting...68%", ""}.
char* describe(const StatusShown& shown) {
    return qstrdup(qPrintable(QStringLiteral("{%1, %2, \"%3\", \"%4\"}")
                                  .arg(shown.picture, shown.dot.name(), shown.text, shown.duration)));
}

} // namespace

namespace QTest {
// Lets a failed QCOMPARE print both values. The specialization has to be in namespace QTest and
// stand before the first comparison of two StatusShown values, which would otherwise instantiate
// the general template.
template <> char* toString(const StatusShown& shown) {
    return describe(shown);
}
} // namespace QTest

// One object of this class runs all the tests, so the fixture member is shared by them, and init
// and cleanup are what separates one from the next.
class MainPageTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    // Asked for anew on each call, so no pointer is kept from one test to the next.
    AccelerateService* connection() const { return AccelerateService::to(); }
    MainController* controller() const { return MainController::to(); }

    // Takes a snapshot of the items as they are at this moment, without waiting. A missing button
    // image gives an empty picture, so the comparison fails with readable values instead of a null
    // pointer being read.
    StatusShown statusShown() const {
        QQuickItem* ball = _f.findShown(QStringLiteral("connectStatusBallImage"));
        return {ball ? ball->property("source").toUrl().fileName() : QString(),
                colorOf(_f.findShown(QStringLiteral("connectStateDot"))),
                _f.textOf(QStringLiteral("connectStatusText")),
                _f.textOf(QStringLiteral("connectedDurationText"))};
    }

    // Takes the path without its "/api" prefix. Each comparison adds 0 or 1, so the result is the
    // number of requests recorded for that path up to now.
    int requestsTo(const QString& path) const {
        int count = 0;
        for (const DemoRequest& request : _f.demo.requests())
            count += request.path == QStringLiteral("/api") + path;
        return count;
    }

    // The same click connects, disconnects or only warns, depending on the connection state and
    // the selection at that moment.
    void clickConnectButton() { _f.click(_f.findShown(QStringLiteral("connectStatusBallImage"))); }

    // Leaves out the two status queries, which can come at any time and would disturb a comparison
    // of the lists before and after a click. For example, isRunning, startProxy, isRunning becomes
    // startProxy alone.
    QStringList engineCommands() const {
        QStringList commands = _f.engine->methods();
        commands.removeAll(QStringLiteral("isRunning"));
        commands.removeAll(QStringLiteral("isNetworkLocked"));
        return commands;
    }

    // Goes through the service, so it needs no selected line. It waits for the state and then for
    // the text, because the text keeps counting after the state is already connected. A failed
    // wait returns from this helper only; the caller has to check currentTestFailed before it goes
    // on.
    void connectThrough(const Line& line) {
        connection()->toggleConnection(line);
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::connected, kStepTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectStatusText")), QStringLiteral("Connected"),
                                  kStepTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    // QtTest calls this before each data row too, not just before each test function.
    void init() { _f.startForTest(); }

    // Also runs after a test that failed, so the next one starts with a fresh fixture start.
    void cleanup() { _f.stopForTest(); }

    void regionsHaveTheirPlaces() {
        // The rectangles are in scene coordinates. The panel and the console lie side by side and
        // fill the width, 413 + 867 = 1280, and both reach from 80 to 900.
        QCOMPARE(_f.currentPage()->objectName(), QStringLiteral("mainPage"));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("lineResourcesPanel"))), QRectF(0, 80, 413, 820));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("mainConsole"))), QRectF(413, 80, 867, 820));
        // The sums spell out the nesting: the console's corner plus an inset of 82 on both axes,
        // which puts the status panel at 495, 162.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("statusPanel"))), QRectF(413 + 82, 80 + 82, 703, 180));
        // Without a group the tools panel is the purchase card alone.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("purchaseCard"))),
                 QRectF(413 + 82, 80 + 82 + 180 + 20, 703, 108));
        // The offset of 35 centres the button in the status panel: (180 - 110) / 2.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("connectStatusBallImage"))),
                 QRectF(413 + 82 + 20, 80 + 82 + 35, 110, 110));
        QQuickItem* divider = _f.findShown(QStringLiteral("statusDivider"));
        QCOMPARE(divider->size(), QSizeF(1, 27));
        QCOMPARE(colorOf(divider), QColor("#3D3942"));
        // The two blocks are 49 apart: a gap of 24, the divider of 1 and another gap of 24.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("exitAddressBlock"))).left(),
                 sceneRect(_f.findShown(QStringLiteral("connectionStatusBlock"))).right() + 24 + 1 + 24);
    }

    // Every state as the connection goes through it: connect, disconnect, and a failed attempt.
    void statusPanelFollowsTheConnection() {
        // A stored line has to be selected first, since a click without a selection only shows a
        // warning and leaves the state at disconnected.
        _f.storeSampleGroup();
        controller()->setSelectedLine(_f.storedLine(losAngeles));
        QCOMPARE(statusShown(), (StatusShown{kDisconnectedPicture, kGrey, "Disconnected", ""}));
        _f.saveScreenshot(QStringLiteral("main-disconnected"));

        // What the panel shows at the very moment each state begins.
        QList<StatusShown> atStart;
        // Runs while the signal is being emitted, so it records the page before any later event
        // can change it. Entry 0 is the start of connecting and entry 1 the start of connected.
        connect(connection(), &AccelerateService::connectStateChanged, this,
                [&] { atStart << statusShown(); });

        // Holding the answer back for 2500 ms gives the progress time to climb to 68%, where it
        // stays until the engine has answered.
        _f.engine->script(QStringLiteral("startProxy"), {Answer::of(QStringLiteral("OK"), 2500)});
        clickConnectButton();
        QCOMPARE(connection()->connectState(), State::connecting);
        // value() gives a default entry if no signal came, so a missing state change shows up as a
        // failed comparison and not as an index out of range.
        QCOMPARE(atStart.value(0), (StatusShown{kConnectingPicture, kAmber, "Connecting...0%", ""}));
        QTRY_COMPARE_WITH_TIMEOUT(
            statusShown(), (StatusShown{kConnectingPicture, kAmber, "Connecting...68%", ""}), kStepTimeoutMs);
        _f.saveScreenshot(QStringLiteral("main-connecting"));

        // Connected, but the progress still runs from 0.68 to 1: the text keeps counting.
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::connected, kStepTimeoutMs);
        // Picture, dot and duration change together with the state; only the text lags behind.
        QCOMPARE(atStart.value(1), (StatusShown{kConnectedPicture, kGreen, "Connecting...68%", "00:00:00"}));
        QTRY_COMPARE_WITH_TIMEOUT(
            statusShown(), (StatusShown{kConnectedPicture, kGreen, "Connected", "00:00:00"}), kStepTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectedDurationText")),
                                  QStringLiteral("00:00:01"), kStepTimeoutMs);
        // While connected the address block shows the address of the line in use.
        QTRY_COMPARE(_f.textOf(QStringLiteral("ipAddressValue")), QStringLiteral("127.0.0.21"));
        _f.saveScreenshot(QStringLiteral("main-connected"));

        // The delay keeps the closing state open, so that it can be checked before the engine has
        // answered.
        _f.engine->script(QStringLiteral("stopProxy"), {Answer::of(QJsonValue::Null, 1500)});
        clickConnectButton();
        // Checked without waiting: the click itself has to move the state, and the duration line
        // has to vanish with it.
        QCOMPARE(connection()->connectState(), State::closing);
        QCOMPARE(statusShown(), (StatusShown{kClosingPicture, kAmber, "Disconnecting...", ""}));
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::disconnected, kStepTimeoutMs);
        QCOMPARE(statusShown(), (StatusShown{kDisconnectedPicture, kGrey, "Disconnected", ""}));

        // Any failed start is followed by a stop request. Delaying the answer to that one holds
        // the failed state, which would otherwise be over before it could be compared.
        _f.engine->script(QStringLiteral("startProxy"), {Answer::of(QStringLiteral("ERROR"))});
        _f.engine->script(QStringLiteral("stopProxy"), {Answer::of(QJsonValue::Null, 1500)});
        clickConnectButton();
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::failed, kStepTimeoutMs);
        QCOMPARE(statusShown(), (StatusShown{kClosingPicture, kAmber, "Disconnecting...", ""}));
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::disconnected, kStepTimeoutMs);
        QCOMPARE(statusShown(), (StatusShown{kDisconnectedPicture, kGrey, "Disconnected", ""}));
    }

    // A connection taken over at start that has been running for more than 99 hours.
    void durationCountsPastNinetyNineHours() {
        _f.storeSampleGroup();
        const Line line = _f.storedLine(tokyo);
        // 100 hours and 5 seconds ago: 360005 seconds, or 360005000 ms, which the page has to show
        // as 100:00:05.
        const qint64 started = QDateTime::currentMSecsSinceEpoch() - (100LL * 3600 + 5) * 1000;
        // The start time, the last line and the running tunnel together describe the connection to
        // take over, so all three have to be in place before the resume call below.
        settings::connectedTime().write(started);
        settings::lastConnectedLine(_f.platform.dataProtection).write(line.toJson());
        _f.engine->setTunnelUp(true);

        awaitTask(connection()->resumeVpnConnectionState());

        QCOMPARE(connection()->connectState(), State::connected);
        // Gives the seconds of a text such as 100:00:07, here 7, and -1 for any other text. Once
        // the minute is over, 100:01:00 no longer matches and also gives -1.
        const auto shownSeconds = [this] {
            const QRegularExpressionMatch shown =
                QRegularExpression(QStringLiteral("^100:00:(\\d\\d)$"))
                    .match(_f.textOf(QStringLiteral("connectedDurationText")));
            return shown.hasMatch() ? shown.captured(1).toInt() : -1;
        };
        // Hours are padded to two digits at least, never cut to two.
        const int first = shownSeconds();
        // The lower bound is the 5 seconds put into the start time. The upper bound allows for a
        // slow start and still leaves some seconds before the minute rolls over and the pattern
        // stops matching.
        QVERIFY2(first >= 5 && first <= 50, qPrintable(_f.textOf(QStringLiteral("connectedDurationText"))));
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectStatusText")), QStringLiteral("Connected"),
                                  kStepTimeoutMs);
        // It goes on counting, once a second, from the stored start.
        const int atConnected = shownSeconds();
        QVERIFY(atConnected >= first);
        // Two increases in a row are awaited, since a single one could also come from one late
        // refresh.
        QTRY_VERIFY_WITH_TIMEOUT(shownSeconds() > atConnected, kStepTimeoutMs);
        const int later = shownSeconds();
        QTRY_VERIFY_WITH_TIMEOUT(shownSeconds() > later, kStepTimeoutMs);
        QCOMPARE(statusShown().picture, kConnectedPicture);
    }

    // The situation text selects the setup in connectButton, partly by its beginning and end, so
    // both have to be changed together. A toast that is not empty also means that the click must
    // leave the state and the current line alone.
    void connectButton_data() {
        QTest::addColumn<QString>("situation");
        QTest::addColumn<State>("expected");
        QTest::addColumn<QString>("toast");

        QTest::newRow("disconnected, nothing selected")
            << "nothing selected" << State::disconnected << kSelectFirst;
        QTest::newRow("disconnected, the selected line's group deleted")
            << "group deleted" << State::disconnected << kSelectFirst;
        QTest::newRow("disconnected, a stored line selected") << "line selected" << State::connecting << "";
        QTest::newRow("connected") << "connected" << State::closing << "";
        // The click closes the connection that is running, whatever has become of the selection.
        QTest::newRow("connected, the selected line deleted meanwhile")
            << "connected, selection deleted" << State::closing << "";
        QTest::newRow("connecting") << "connecting" << State::connecting << "";
        QTest::newRow("closing") << "closing" << State::closing << "";
        // The failed start's own warning is still on screen; the click adds nothing.
        QTest::newRow("failed") << "failed" << State::failed << "The connection could not be started: ERROR";
    }

    void connectButton() {
        QFETCH(QString, situation);
        QFETCH(State, expected);
        QFETCH(QString, toast);
        _f.storeSampleGroup();
        const Line losAngelesLine = _f.storedLine(losAngeles);
        // The line is selected before the situation is built, so the row with the deleted group is
        // left with a selection that is no longer stored.
        if (situation != QLatin1String("nothing selected"))
            controller()->setSelectedLine(losAngelesLine);
        // Removing every line removes the group as well, which the check on lineGroups confirms.
        if (situation == QLatin1String("group deleted")) {
            QList<LineId> all;
            for (const Line& line : LineManageService::to()->allLines())
                all << line.groupLineId();
            awaitTask(LineManageService::to()->removeLinesFromGroups(all));
            // Matches both "connected" and "connected, selection deleted", but not "connecting".
            QVERIFY(LineManageService::to()->lineGroups().isEmpty());
        } else if (situation.startsWith(QLatin1String("connected"))) {
            connectThrough(losAngelesLine);
            if (situation.endsWith(QLatin1String("selection deleted"))) {
                const Line tokyoLine = _f.storedLine(tokyo);
                // Selects a line other than the connected one and then deletes it, so that
                // selection and running connection differ.
                controller()->setSelectedLine(tokyoLine);
                awaitTask(LineManageService::to()->removeLinesFromGroups({tokyoLine.groupLineId()}));
                QVERIFY(!LineManageService::to()->allLines().contains(tokyoLine));
            }
        } else if (situation == QLatin1String("connecting")) {
            // The answer is held back for 4000 ms, so the state is still connecting during the
            // click and the 300 ms wait after it.
            _f.engine->script(QStringLiteral("startProxy"), {Answer::of(QStringLiteral("OK"), 4000)});
            connection()->toggleConnection(losAngelesLine);
            // The request has to have reached the engine before the commands are noted below; if
            // it arrived later, it would look like an effect of the click.
            QTRY_COMPARE_WITH_TIMEOUT(_f.engine->callsOf(QStringLiteral("startProxy")).size(), 1,
                                      kStepTimeoutMs);
        } else if (situation == QLatin1String("closing")) {
            connectThrough(losAngelesLine);
            // Scripted only after the connection is up and before the toggle that closes it, so
            // that the delay applies to this stop.
            _f.engine->script(QStringLiteral("stopProxy"), {Answer::of(QJsonValue::Null, 4000)});
            connection()->toggleConnection(losAngelesLine);
            QTRY_COMPARE_WITH_TIMEOUT(_f.engine->callsOf(QStringLiteral("stopProxy")).size(), 1,
                                      kStepTimeoutMs);
        } else if (situation == QLatin1String("failed")) {
            _f.engine->script(QStringLiteral("startProxy"), {Answer::of(QStringLiteral("ERROR"))});
            // The state stays failed for as long as the stop that follows the failed start is
            // unanswered.
            _f.engine->script(QStringLiteral("stopProxy"), {Answer::of(QJsonValue::Null, 4000)});
            connection()->toggleConnection(losAngelesLine);
            QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::failed, kStepTimeoutMs);
            QTRY_COMPARE_WITH_TIMEOUT(_f.engine->callsOf(QStringLiteral("stopProxy")).size(), 1,
                                      kStepTimeoutMs);
        }
        // Stops here if connectThrough has failed, because its failure does not end this function.
        if (QTest::currentTestFailed())
            return;
        // Noted after the setup and directly before the click, so that any difference found later
        // belongs to the click.
        const QStringList commandsBefore = engineCommands();
        const QVariant lineBefore = connection()->property("currentLine");
        QSignalSpy stateChanges(connection(), &AccelerateService::connectStateChanged);

        clickConnectButton();

        // No waiting: state and toast have to be right as soon as the click has been handled.
        QCOMPARE(connection()->connectState(), expected);
        QCOMPARE(_f.shownToast(), toast);
        if (!toast.isEmpty()) {
            QCOMPARE(_f.shownToastIcon().fileName(), QStringLiteral("toast_warn.webp"));
            QCOMPARE(stateChanges.size(), 0);
            QCOMPARE(connection()->property("currentLine"), lineBefore);
        }
        // The row "connecting" expects the same state, but there the connection was started by the
        // setup and not by the click.
        if (expected == State::connecting && situation == QLatin1String("line selected"))
            QCOMPARE(connection()->currentLine(), std::optional<Line>(losAngelesLine));
        // Where the click changes nothing, nothing more reaches the engine either.
        if (stateChanges.isEmpty()) {
            // Gives a late command time to arrive before the state and the command list are
            // compared again.
            QTest::qWait(300);
            QCOMPARE(connection()->connectState(), expected);
            QCOMPARE(engineCommands(), commandsBefore);
        }
    }

    // In management mode the console is veiled: nothing in it reacts, not even its tooltips.
    void managementModeVeilsTheConsole() {
        _f.storeSampleGroup();
        RecordingUrlOpener& opener = _f.platform.urlOpener;
        controller()->toggleManageMode();

        QQuickItem* veil = _f.findShown(QStringLiteral("mainConsoleVeil"));
        QVERIFY(veil);
        QCOMPARE(colorOf(veil), QColor(0, 0, 0, 127));
        // The veil has to cover exactly the console, so the line list beside it stays usable for
        // managing.
        QCOMPARE(sceneRect(veil), sceneRect(_f.findShown(QStringLiteral("mainConsole"))));
        _f.saveScreenshot(QStringLiteral("main-management-veil"));

        clickConnectButton();
        // No line is selected, so a click that got through the veil would show the warning; the
        // missing toast is the evidence that it did not. The same click at the end of the test
        // does show it.
        QCOMPARE(_f.shownToast(), QString());
        QCOMPARE(connection()->connectState(), State::disconnected);
        for (const QString& tooltip :
             {QStringLiteral("statusExplainTooltip"), QStringLiteral("latencyExplainTooltip")}) {
            QQuickItem* anchor = _f.findShown(tooltip);
            QVERIFY(anchor);
            _f.moveOver(anchor);
            QVERIFY2(!_f.isShown(QStringLiteral("infoTooltipBubble")), qPrintable(tooltip));
            _f.click(anchor);
            QVERIFY2(!_f.isShown(QStringLiteral("infoTooltipBubble")), qPrintable(tooltip));
        }
        _f.click(_f.findShown(QStringLiteral("latencyTestButton")));
        QVERIFY(!controller()->isTestingDelay());
        QQuickItem* buyNow = _f.findShown(QStringLiteral("moreBuyNowButton"));
        _f.moveOver(buyNow);
        // The underline turns visible under the pointer, so an alpha of 0 shows that the hover did
        // not arrive.
        QCOMPARE(colorOf(_f.findShown(QStringLiteral("moreBuyNowUnderline"))).alpha(), 0);
        _f.click(buyNow);
        QVERIFY(opener.opened.isEmpty());
        _f.moveAway();

        // With the veil gone the same hover and the same click have to work, which shows that the
        // silence before came from the veil and not from a missed target.
        controller()->toggleManageMode();
        QVERIFY(!_f.isShown(QStringLiteral("mainConsoleVeil")));
        _f.moveOver(_f.findShown(QStringLiteral("statusExplainTooltip")));
        QVERIFY(_f.isShown(QStringLiteral("infoTooltipBubble")));
        QCOMPARE(_f.textOf(QStringLiteral("infoTooltipText")),
                 QStringLiteral("Click the button on the left to connect or disconnect"));
        _f.moveAway();
        QTRY_VERIFY(!_f.isShown(QStringLiteral("infoTooltipBubble")));
        clickConnectButton();
        QCOMPARE(_f.shownToast(), kSelectFirst);
    }

    void unavailableRegionReplacesThePage() {
        const QString lookup = QStringLiteral("/ip/getIpAddressAndRegion");
        // Expected to go from 1 after the direct refresh to 2 after the blocked retry and 3 after
        // the successful one, so each click on retry sends exactly one lookup.
        auto lookups = [&] {
            int count = 0;
            for (const DemoRequest& request : _f.demo.requests())
                count += request.path == QStringLiteral("/api") + lookup;
            return count;
        };
        // A lookup that fails is enough to block the page; no answer naming a region is needed.
        _f.demo.setMode(lookup, DemoMode::httpError);
        awaitTask(UserService::to()->refreshIpAddressAndRegion());

        QVERIFY(_f.isShown(QStringLiteral("unavailableRegionPanel")));
        QCOMPARE(_f.textOf(QStringLiteral("unavailableRegionText")),
                 QStringLiteral("Sorry, this software is currently unavailable in your region"));
        for (const QString& gone :
             {QStringLiteral("mainContent"), QStringLiteral("mainConsole"), QStringLiteral("mainDrawer"),
              QStringLiteral("captionBuyButton"), QStringLiteral("captionContactServiceButton"),
              QStringLiteral("captionMenuButton")})
            QVERIFY2(!_f.isShown(gone), qPrintable(gone));
        QVERIFY(_f.isShown(QStringLiteral("captionMinimizeButton")));
        QVERIFY(_f.isShown(QStringLiteral("captionCloseButton")));
        QQuickItem* retry = _f.findShown(QStringLiteral("tryAgainButton"));
        QCOMPARE(retry->size(), QSizeF(139, 40));
        // 640 is the middle of the window's width of 1280.
        QCOMPARE(centreOf(retry).x(), 640);
        // Waits for a toast to go away, so that it does not end up in the screenshot.
        QTRY_VERIFY(_f.shownToast().isEmpty());
        _f.saveScreenshot(QStringLiteral("main-unavailable-region"));

        // Still blocked: the lookup runs under the loading indicator and the panel stays.
        _f.click(retry);
        // The indicator has to be there right after the click. Waiting for it to go then makes
        // sure that the lookup is over before the requests are counted.
        QVERIFY(_f.isShown(QStringLiteral("loadingIndicator")));
        QTRY_VERIFY_WITH_TIMEOUT(!_f.isShown(QStringLiteral("loadingIndicator")), kStepTimeoutMs);
        QCOMPARE(lookups(), 2);
        QVERIFY(_f.isShown(QStringLiteral("unavailableRegionPanel")));

        _f.demo.setMode(lookup, DemoMode::normal);
        _f.click(_f.findShown(QStringLiteral("tryAgainButton")));
        QTRY_VERIFY_WITH_TIMEOUT(_f.isShown(QStringLiteral("mainContent")), kStepTimeoutMs);
        QCOMPARE(lookups(), 3);
        // Uses find, which also returns items that are not on screen, so the panel has to be gone
        // and not merely hidden.
        QVERIFY(!_f.find(QStringLiteral("unavailableRegionPanel")));
        for (const QString& back :
             {QStringLiteral("captionBuyButton"), QStringLiteral("captionContactServiceButton"),
              QStringLiteral("captionMenuButton"), QStringLiteral("mainConsole")})
            QVERIFY2(_f.isShown(back), qPrintable(back));
        QCOMPARE(_f.textOf(QStringLiteral("ipAddressValue")), QStringLiteral("127.0.0.1"));
        QCOMPARE(_f.textOf(QStringLiteral("locationValue")), QStringLiteral("United States Los Angeles"));
    }

    // The seller's API answers the exit-IP lookup slowly. The user disconnects and, before the lookup
    // of the disconnect has come back, connects again: the click connects, and the lookup that lands
    // later changes nothing on the page of the running connection.
    void aLateLookupLeavesTheNewConnectionAlone() {
        const QString lookupPath = QStringLiteral("/ip/getIpAddressAndRegion");
        _f.storeSampleGroup();
        controller()->setSelectedLine(_f.storedLine(losAngeles));
        clickConnectButton();
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectStatusText")), QStringLiteral("Connected"),
                                  kStepTimeoutMs);

        // Slow, not broken: the client waits for the answer.
        ApiClientOptions options = main_page_fixture::apiOptions(_f.demo.baseUrl());
        // Both limits are derived from the demo's delay, so they stay above it when it changes.
        // With a shorter limit the lookup would end as a failure, which is another case than a
        // late answer.
        options.receiveTimeout = std::chrono::milliseconds(DemoApiServer::kSlowAnswerMs + 8000);
        options.deadline = std::chrono::milliseconds(DemoApiServer::kSlowAnswerMs + 10000);
        configureApiClient(options);
        // Set after the first connection is up and before the disconnect, whose lookup is the one
        // to be slowed down.
        _f.demo.setMode(lookupPath, DemoMode::slow);
        // Capturing starts before the lookup is sent, so its log line cannot be missed.
        commons::CaptureLogOutput log;
        clickConnectButton();
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), State::disconnected, kStepTimeoutMs);
        // The lookup has to be under way before the second connect; otherwise there would be no
        // late answer to arrive. The count of 1 also shows that connecting sent no lookup.
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo(lookupPath) == 1, kStepTimeoutMs);

        const Line again = _f.storedLine(losAngeles);
        controller()->setSelectedLine(again);
        clickConnectButton();
        QCOMPARE(connection()->connectState(), State::connecting);
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectStatusText")), QStringLiteral("Connected"),
                                  kStepTimeoutMs);
        QTRY_COMPARE(_f.textOf(QStringLiteral("ipAddressValue")), again.ip);
        // One start for each connect, so the second click really reached the engine.
        QCOMPARE(_f.engine->callsOf(QStringLiteral("startProxy")).size(), 2);

        // The disconnect's lookup comes back now, long after the connection came up.
        const QString answered = QStringLiteral("[DEBUG] HTTP response %1%2 code 200")
                                     .arg(_f.demo.baseUrl().toString(), lookupPath);
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(answered), DemoApiServer::kSlowAnswerMs + 8000);
        // Gives the page a frame in which a wrong update would become visible before it is
        // checked.
        _f.waitForFrame();
        QVERIFY(_f.isShown(QStringLiteral("mainContent")));
        QCOMPARE(connection()->connectState(), State::connected);
        QCOMPARE(_f.textOf(QStringLiteral("connectStatusText")), QStringLiteral("Connected"));
        QCOMPARE(_f.textOf(QStringLiteral("ipAddressValue")), again.ip);
        QCOMPARE(_f.textOf(QStringLiteral("locationValue")), again.address);
        QVERIFY(_f.shownToast().isEmpty());
    }

    void addressBlockShowsTheLookup_data() {
        QTest::addColumn<QJsonValue>("answer"); // Undefined: no lookup yet
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("isCut");

        const QString longRegion = QStringLiteral(
            "United States of America, California, Los Angeles County, Los Angeles, Downtown, Bunker Hill");
        QTest::newRow("nothing looked up yet") << QJsonValue(QJsonValue::Undefined) << "-"
                                               << "-" << false;
        QTest::newRow("address and location")
            << QJsonValue(QJsonObject{
                   {"ipAddress", "203.0.113.7"}, {"region", "Japan Tokyo"}, {"isMainland", false}})
            << "203.0.113.7"
            << "Japan Tokyo" << false;
        // Only the missing address is replaced by a dash; the location is still shown.
        QTest::newRow("empty address")
            << QJsonValue(QJsonObject{{"ipAddress", ""}, {"region", "Japan Tokyo"}, {"isMainland", false}})
            << "-"
            << "Japan Tokyo" << false;
        QTest::newRow("location beyond two lines")
            << QJsonValue(
                   QJsonObject{{"ipAddress", "203.0.113.7"}, {"region", longRegion}, {"isMainland", false}})
            << "203.0.113.7" << longRegion << true;
    }

    void addressBlockShowsTheLookup() {
        QFETCH(QJsonValue, answer);
        QFETCH(QString, ip);
        QFETCH(QString, location);
        QFETCH(bool, isCut);
        CannedApiServer canned;
        // The row without an answer skips the server and the lookup and looks at the page as it is
        // after the start.
        if (!answer.isUndefined()) {
            QVERIFY(canned.listen());
            canned.answerData(answer);
            MainWindowFixture::useApi(canned.baseUrl());
            awaitTask(UserService::to()->refreshIpAddressAndRegion());
            QCOMPARE(canned.requests.size(), 1);
        }

        QVERIFY(_f.isShown(QStringLiteral("mainContent")));
        QCOMPARE(_f.textOf(QStringLiteral("ipAddressLabel")), QStringLiteral("IP Address: "));
        QCOMPARE(_f.textOf(QStringLiteral("ipAddressValue")), ip);
        QCOMPARE(colorOf(_f.findShown(QStringLiteral("ipAddressLabel"))), QColor("#7E7D85"));
        QCOMPARE(colorOf(_f.findShown(QStringLiteral("ipAddressValue"))), QColor("#CCCCCC"));
        QCOMPARE(_f.textOf(QStringLiteral("locationLabel")), QStringLiteral("Location: "));
        QQuickItem* value = _f.findShown(QStringLiteral("locationValue"));
        // The text property keeps the whole string even when the display is cut, so the long
        // region is compared in full and the cut is checked through truncated.
        QCOMPARE(value->property("text").toString(), location);
        QVERIFY(value->width() <= 200);
        QCOMPARE(value->property("truncated").toBool(), isCut);
        QVERIFY(value->property("lineCount").toInt() <= 2);
        if (isCut)
            QCOMPARE(value->property("lineCount").toInt(), 2);
    }

    void menuButtonOpensTheDrawer() {
        // Uses find because the closed drawer is there but not on screen.
        QQuickItem* drawer = _f.find(QStringLiteral("mainDrawer"));
        QVERIFY(drawer);
        QVERIFY(!drawer->property("opened").toBool());
        // The drawer shows the version, which the start-up completion has registered by then.
        _f.registerDevice();
        _f.click(_f.findShown(QStringLiteral("captionMenuButton")));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QVERIFY(_f.waitForShown(QStringLiteral("mainDrawerPanel")));
    }
};

VELMO_TEST_MAIN(MainPageTest, VelmoApplication)
#include "main_page_test.moc"
