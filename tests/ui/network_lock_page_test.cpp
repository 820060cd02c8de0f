/*
 * Tests the network lock end to end in the real window: the settings page with its two switches,
 * the main page's notice about a lock held without a tunnel, and the guidance variant of the page.
 * Each test acts through clicks or keys and then compares what is shown with what reached the
 * settings file, the services or the fake engine's record of calls. init() clears the two stored
 * choices before it starts the window, and cleanup() photographs a failed test before the window
 * goes. The interface reacts asynchronously, so checks of a result that takes time are retried,
 * while checks that follow from it are made at once.
 */
#include "await_task.h"
#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "pages/widgets/app_bar_back_option.h"
#include "platform/known_folders.h"
#include "platform/url_opener.h"
#include "routes/router.h"
#include "services/accelerate_service.h"
#include "services/network_lock_service.h"
#include "services/user_service.h"
#include "test_support.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "velmo_application.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlEngine>
#include <QSignalSpy>
#include <QtTest>

namespace {

using test_support::sceneRect;
using State = AccelerateService::ConnectState;

// Long enough for the progress animation plus the engine and API round trips of one step.
constexpr int kStepTimeoutMs = 8000;

// These texts are compared word for word with what the page shows, so a change of wording in the
// page has to be made here as well.
const QString kLockLabel = QStringLiteral("Block all traffic while the connection is down");
const QString kLanLabel = QStringLiteral("Allow local network devices");
const QString kNoticeText =
    QStringLiteral("If either option is missing, it means this feature is unavailable on your device. Once "
                   "enabled, it will block local traffic if the connection is lost to ensure data security.");
const QString kBlockedMessage = QStringLiteral("Network lock is on: traffic is blocked until you connect");

// The settings file as it lies on disk once every write so far has reached it.
QJsonObject settingsFile() {
    // Writes reach the disk later than write() returns; reading without this wait could find the
    // previous contents.
    awaitTask(SettingsStore::global().whenFlushed());
    QFile file(QDir(known_folders::documentsDir()).filePath(QStringLiteral("VelmoProxy.gs")));
    // An empty object makes each lookup undefined, which equals neither true nor false, so a
    // comparison with a stored choice fails instead of passing by accident.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class NetworkLockPageTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    // Asked of the window's own QML engine on each call, because a test that restarts the window
    // gets a new engine, and a kept pointer would belong to the old one.
    Router* router() const {
        QQmlEngine* engine = qmlEngine(_f.window());
        return engine->singletonInstance<Router*>(qmlTypeId("VelmoProxy", 1, 0, "Router"));
    }

    // Opens "/networkLock" by its name and waits until it lies still.
    QQuickItem* openPage() {
        if (!router()->push(QStringLiteral("/networkLock")))
            return nullptr;
        QQuickItem* stack = _f.find(QStringLiteral("routeStack"));
        // While the stack is busy the page is still moving, and positions read or clicked then
        // would be wrong. Null tells the caller that the route was refused or the transition did
        // not end in time.
        if (!QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); }, 2000))
            return nullptr;
        return _f.currentPage();
    }

    // A switch that is not on screen counts as unchecked, so a false result alone does not prove
    // that the switch is there and off.
    bool isChecked(const QString& switchName) const {
        QQuickItem* control = _f.findShown(switchName);
        return control && control->property("checked").toBool();
    }

    // The page's way in, as a person finds it: the caption bar's menu, then the drawer's entry.
    void openPageFromTheDrawer() {
        // The drawer shows the running version.
        _f.registerDevice();
        _f.clickShown(QStringLiteral("captionMenuButton"));
        QQuickItem* drawer = _f.find(QStringLiteral("mainDrawer"));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QQuickItem* entry = _f.waitForShown(QStringLiteral("drawerNetworkLockItem"));
        QVERIFY2(entry, "no \"Network Lock\" in the drawer");
        QCOMPARE(test_support::find(entry, QStringLiteral("drawerMenuItemText"))->property("text").toString(),
                 QStringLiteral("Network Lock"));
        // The entry already counts as shown while the drawer slides in. Waiting for the full slide
        // makes the click land where the entry comes to rest.
        QTRY_COMPARE(drawer->property("slide").toDouble(), 1.0);
        _f.click(entry);
        QTRY_COMPARE(router()->currentRoute(), QStringLiteral("/networkLock"));
        QQuickItem* stack = _f.find(QStringLiteral("routeStack"));
        QTRY_VERIFY(!stack->property("busy").toBool());
    }

    // The engine keeps a lock from an earlier connection with no tunnel up, as after a crash of the
    // engine or the client and a restart; the start-up asks for it.
    void engineKeepsALockWithoutTunnel() {
        // This changes the engine's side only; the client learns of the lock through the refresh,
        // which is awaited so that a test can rely on it afterwards.
        _f.engine->setNetworkLocked(true);
        awaitTask(AccelerateService::to()->refreshNetworkLock());
    }

    void chooseALine() {
        // The sample group has to be stored first: storedLine() ends the process when it finds no
        // such line.
        _f.storeSampleGroup();
        MainController::to()->setSelectedLine(_f.storedLine(0));
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() {
        // Cleared before the window starts, so each test begins with both choices unset. A restart
        // in the middle of a test does not pass through here, and so the choices survive it.
        for (const QString& key : {settings::networkLock().key(), settings::allowLan().key()})
            SettingsStore::global().write(key, QJsonValue::Null);
        _f.startForTest();
    }

    void cleanup() {
        // Taken before stopForTest(), which destroys the window. The rows of a data-driven test
        // share one file name, so the last failing row is the one kept.
        if (QTest::currentTestFailed())
            _f.saveScreenshot(QStringLiteral("network-lock-") + QTest::currentTestFunction());
        _f.stopForTest();
    }

    void theDrawerEntryOpensThePage() {
        openPageFromTheDrawer();
        QCOMPARE(_f.currentPage()->objectName(), QStringLiteral("networkLockPage"));
        // The drawer has to close by itself when its entry opens the page; otherwise it would
        // still lie open on the main page after the way back.
        QVERIFY(!_f.find(QStringLiteral("mainDrawer"))->property("opened").toBool());
        QCOMPARE(_f.textOf(QStringLiteral("appBarTitle")), QStringLiteral("Network Lock"));

        _f.clickShown(QStringLiteral("appBarBackButton"));
        QTRY_COMPARE(_f.currentPage()->objectName(), QStringLiteral("mainPage"));
        QVERIFY(_f.isShown(QStringLiteral("mainConsole")));
    }

    // On Linux the card holds the engine's lock: two settings rows, each saying what it does, over the
    // notice that stays as it is.
    void theCardHoldsOurLockOnLinux() {
        QVERIFY(openPage());
        QQuickItem* card = _f.findShown(QStringLiteral("networkLockCard"));
        // In window coordinates: the card starts below the 70 high app bar plus a margin of 20, at
        // y = 90, and spans the 1280 wide window less 20 on each side. With a height of 200 it
        // ends at y = 290, which the notice's position below builds on.
        QCOMPARE(sceneRect(card), QRectF(20, 70 + 20, 1240, 200));
        QVERIFY(!_f.isShown(QStringLiteral("networkLockInstructions")));
        QVERIFY(!_f.isShown(QStringLiteral("vpnSettingButton")));

        QCOMPARE(_f.textOf(QStringLiteral("networkLockSwitchLabel")), kLockLabel);
        QCOMPARE(_f.textOf(QStringLiteral("allowLanSwitchLabel")), kLanLabel);
        // The parts of a row are named after its switch, so "networkLockSwitch" leads to
        // "networkLockSwitchDescription" and "networkLockSwitchTrack".
        for (const QString& name : {QStringLiteral("networkLockSwitch"), QStringLiteral("allowLanSwitch")}) {
            QQuickItem* description = _f.findShown(name + QStringLiteral("Description"));
            QVERIFY(description);
            QVERIFY(!description->property("text").toString().isEmpty());
            QCOMPARE(description->property("lineCount").toInt(), 1);
            // Inside the card, with the switch at its right end.
            QQuickItem* control = _f.findShown(name);
            QVERIFY(sceneRect(card).contains(sceneRect(control)));
            // The card ends at x = 20 + 1240 = 1260, and the track stops 20 before that, at 1240.
            QCOMPARE(sceneRect(_f.findShown(name + QStringLiteral("Track"))).right(), 1260.0 - 20);
        }
        QVERIFY(sceneRect(_f.findShown(QStringLiteral("allowLanSwitch"))).top() >
                sceneRect(_f.findShown(QStringLiteral("networkLockSwitch"))).bottom());
        // Both off until chosen; the local network's row matters only with the lock.
        QVERIFY(!isChecked(QStringLiteral("networkLockSwitch")));
        QVERIFY(!isChecked(QStringLiteral("allowLanSwitch")));
        QVERIFY(!_f.findShown(QStringLiteral("allowLanSwitch"))->isEnabled());

        // The card's bottom at 290 plus a gap of 24 puts the notice at y = 314.
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("networkLockNotice"))).top(), 70 + 20 + 200 + 24.0);
        QCOMPARE(_f.textOf(QStringLiteral("networkLockNoticeText")), kNoticeText);
        _f.saveScreenshot(QStringLiteral("network-lock-linux"));
    }

    // A click on a row's label toggles it, as in any settings row; the choices are in the settings file
    // and come back with the next window.
    void clickingALabelTogglesAndTheChoiceIsKept() {
        QVERIFY(openPage());
        _f.clickShown(QStringLiteral("networkLockSwitchLabel"));
        QTRY_VERIFY(isChecked(QStringLiteral("networkLockSwitch")));
        QVERIFY(_f.findShown(QStringLiteral("allowLanSwitch"))->isEnabled());
        // The second row is clicked on its description instead of its label, so both texts are
        // shown to toggle. The row reacts only now that the lock is on.
        _f.clickShown(QStringLiteral("allowLanSwitchDescription"));
        QTRY_VERIFY(isChecked(QStringLiteral("allowLanSwitch")));

        QJsonObject stored = settingsFile();
        QCOMPARE(stored.value(QStringLiteral("networkLock")), QJsonValue(true));
        QCOMPARE(stored.value(QStringLiteral("allowLan")), QJsonValue(true));

        // stopForTest() also fails the test if the first window raised QML warnings; start()
        // empties that list, so they would be lost after the restart.
        _f.stopForTest();
        QVERIFY(_f.startForTest());
        QVERIFY(openPage());
        QVERIFY(isChecked(QStringLiteral("networkLockSwitch")));
        QVERIFY(isChecked(QStringLiteral("allowLanSwitch")));

        // A second click on the label turns it off again, in the file too.
        _f.clickShown(QStringLiteral("networkLockSwitchLabel"));
        QTRY_VERIFY(!isChecked(QStringLiteral("networkLockSwitch")));
        stored = settingsFile();
        QCOMPARE(stored.value(QStringLiteral("networkLock")), QJsonValue(false));
        // Turning the lock off leaves the local network choice stored as it was, although its
        // switch has no effect without the lock.
        QCOMPARE(stored.value(QStringLiteral("allowLan")), QJsonValue(true));
    }

    // Tab reaches the switch, Space toggles it, and a screen reader hears its label and what it does.
    void theSwitchWorksFromTheKeyboardAndForAScreenReader() {
        QAccessible::setActive(true);
        QVERIFY(openPage());
        QQuickItem* control = _f.findShown(QStringLiteral("networkLockSwitch"));
        // At most 20 presses, so a switch that cannot take the focus ends in the failure below and
        // not in an endless loop.
        for (int i = 0; i < 20 && !control->hasActiveFocus(); ++i)
            QTest::keyClick(_f.window(), Qt::Key_Tab);
        QVERIFY2(control->hasActiveFocus(), "Tab does not reach the switch");
        QVERIFY(_f.isShown(QStringLiteral("networkLockSwitchFocusFrame")));
        QTest::keyClick(_f.window(), Qt::Key_Space);
        QTRY_VERIFY(isChecked(QStringLiteral("networkLockSwitch")));
        // The control could change its look alone; this confirms that the key press reached the
        // service behind it.
        QVERIFY(NetworkLockService::to()->networkLock());

        // Qt owns the returned interface, so it is not deleted here.
        QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(control);
        QVERIFY(reader);
        QCOMPARE(reader->text(QAccessible::Name), kLockLabel);
        QVERIFY(!reader->text(QAccessible::Description).isEmpty());
        QVERIFY(reader->state().checkable);
        QVERIFY(reader->state().checked);
        QAccessible::setActive(false);
    }

    // What was chosen goes into the configuration the engine gets at connect.
    void theConfigurationCarriesTheChoices_data() {
        QTest::addColumn<QStringList>("clicked");
        QTest::addColumn<QByteArray>("lines");
        QTest::newRow("nothing chosen")
            << QStringList() << QByteArray("network-lock = false\nallow-lan = false\n");
        QTest::newRow("the lock") << QStringList{QStringLiteral("networkLockSwitchLabel")}
                                  << QByteArray("network-lock = true\nallow-lan = false\n");
        QTest::newRow("the lock and the local network")
            << QStringList{QStringLiteral("networkLockSwitchLabel"), QStringLiteral("allowLanSwitchLabel")}
            << QByteArray("network-lock = true\nallow-lan = true\n");
    }

    void theConfigurationCarriesTheChoices() {
        QFETCH(QStringList, clicked);
        QFETCH(QByteArray, lines);
        // The line is chosen up front, since the connect click further down starts the selected
        // line.
        chooseALine();
        QVERIFY(openPage());
        for (const QString& label : clicked)
            _f.clickShown(label);
        _f.clickShown(QStringLiteral("appBarCloseButton"));
        QTRY_COMPARE(_f.currentPage()->objectName(), QStringLiteral("mainPage"));
        QQuickItem* stack = _f.find(QStringLiteral("routeStack"));
        // The main page is already current while the transition still runs; the ball is clicked
        // only once the page has settled and been drawn.
        QTRY_VERIFY(!stack->property("busy").toBool());
        _f.waitForFrame();

        _f.clickShown(QStringLiteral("connectStatusBallImage"));
        QTRY_COMPARE_WITH_TIMEOUT(AccelerateService::to()->connectState(), State::connected, kStepTimeoutMs);
        const QList<FakeEngine::Call> starts = _f.engine->callsOf(QStringLiteral("startProxy"));
        // Exactly one start: a second one would mean that the click, or a retry, had connected
        // twice.
        QCOMPARE(starts.size(), 1);
        const QByteArray config = starts.first().config.value_or(QByteArray());
        QVERIFY2(config.contains("\n[General]\n"), config.constData());
        // Both settings are matched as one piece, so they must stand next to each other in this
        // order. Being found before "[Proxy]" places them ahead of that section; if the section
        // were absent, indexOf() would give -1 and the last check would fail too.
        QVERIFY2(config.contains(lines), config.constData());
        QVERIFY(config.indexOf(lines) < config.indexOf("[Proxy]"));
    }

    // The engine holds the lock with no tunnel: the main page says so, and "Turn Off Lock" releases it
    // through the engine, after which the message goes.
    void aLockWithoutTunnelIsToldAndCanBeTurnedOff() {
        // The choice goes straight into the store. On its own it must not bring up the notice, as
        // the next check shows; the notice depends on a lock the engine really holds.
        SettingsStore::global().write(settings::networkLock().key(), true);
        QVERIFY(!_f.isShown(QStringLiteral("networkLockBlockedNotice")));
        engineKeepsALockWithoutTunnel();

        QTRY_VERIFY(_f.isShown(QStringLiteral("networkLockBlockedNotice")));
        QCOMPARE(_f.textOf(QStringLiteral("networkLockBlockedMessage")), kBlockedMessage);
        QVERIFY(!_f.findShown(QStringLiteral("networkLockBlockedMessage"))->property("truncated").toBool());
        QQuickItem* notice = _f.findShown(QStringLiteral("networkLockBlockedNotice"));
        // Looked up inside the notice, because other buttons, such as the one on the guidance
        // page, use the same label names.
        QCOMPARE(
            test_support::find(notice, QStringLiteral("confirmButtonLabel"))->property("text").toString(),
            QStringLiteral("Connect"));
        QCOMPARE(test_support::find(notice, QStringLiteral("cancelButtonLabel"))->property("text").toString(),
                 QStringLiteral("Turn Off Lock"));
        // Above the status panel, which stays where it is.
        QVERIFY(sceneRect(_f.findShown(QStringLiteral("networkLockBlockedNotice"))).bottom() <=
                sceneRect(_f.findShown(QStringLiteral("statusPanel"))).top());
        _f.saveScreenshot(QStringLiteral("network-lock-blocked"));
        // Empties the record, so that the stopProxy count below covers the click alone.
        _f.engine->clearCalls();

        _f.clickShown(QStringLiteral("networkLockTurnOffButton"));

        QTRY_VERIFY(!_f.isShown(QStringLiteral("networkLockBlockedNotice")));
        // These checks are not retried: by the time the notice disappears, the engine call, the
        // service's choice and the stored value must already be done.
        QCOMPARE(_f.engine->methods().count(QStringLiteral("stopProxy")), 1);
        QVERIFY(!_f.engine->isNetworkLocked());
        QVERIFY(!NetworkLockService::to()->networkLock());
        QCOMPARE(settingsFile().value(QStringLiteral("networkLock")), QJsonValue(false));
        QCOMPARE(AccelerateService::to()->connectState(), State::disconnected);
    }

    // "Connect" is the status panel's connect: the selected line comes up, and the message goes.
    void aLockWithoutTunnelCanBeLeftByConnecting() {
        SettingsStore::global().write(settings::networkLock().key(), true);
        chooseALine();
        engineKeepsALockWithoutTunnel();
        QTRY_VERIFY(_f.isShown(QStringLiteral("networkLockBlockedNotice")));

        _f.clickShown(QStringLiteral("networkLockConnectButton"));

        QTRY_VERIFY(!_f.isShown(QStringLiteral("networkLockBlockedNotice")));
        QTRY_COMPARE_WITH_TIMEOUT(AccelerateService::to()->connectState(), State::connected, kStepTimeoutMs);
        // Connecting takes over the held lock without releasing it first, which would open a gap
        // for traffic. The new configuration asks for the lock again, so it stays on under the
        // tunnel.
        QVERIFY(_f.engine->callsOf(QStringLiteral("stopProxy")).isEmpty());
        QVERIFY(_f.engine->callsOf(QStringLiteral("startProxy"))
                    .first()
                    .config.value_or(QByteArray())
                    .contains("\nnetwork-lock = true\n"));
        QCOMPARE(AccelerateService::to()->currentLine(), std::optional<Line>(_f.storedLine(0)));
    }

    // Turning the switch off on the page while the engine keeps the lock releases it as well.
    void turningTheSwitchOffReleasesAHeldLock() {
        SettingsStore::global().write(settings::networkLock().key(), true);
        engineKeepsALockWithoutTunnel();
        QVERIFY(openPage());
        QVERIFY(isChecked(QStringLiteral("networkLockSwitch")));
        _f.clickShown(QStringLiteral("networkLockSwitchLabel"));
        // Two waits, because the engine drops the lock first and the client's own view of it
        // follows once the answer is back.
        QTRY_VERIFY(!_f.engine->isNetworkLocked());
        QCOMPARE(_f.engine->methods().count(QStringLiteral("stopProxy")), 1);
        QTRY_VERIFY(!AccelerateService::to()->isNetworkLocked());
    }

    // A lookup that gets no answer because the lock blocks it is not "unavailable in your region"; the
    // same failure without the lock is.
    void aLookupBlockedByTheLockKeepsTheMainPage_data() {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("panelShown");
        QTest::newRow("locked") << true << false;
        QTest::newRow("not locked") << false << true;
    }

    void aLookupBlockedByTheLockKeepsTheMainPage() {
        QFETCH(bool, locked);
        QFETCH(bool, panelShown);
        // Unlike engineKeepsALockWithoutTunnel(), this does not refresh the client's view. The
        // last check of the test looks for the client's own question to the engine.
        _f.engine->setNetworkLocked(locked);
        // Nothing listens there: the request gets no answer at all, as a blocked one.
        MainWindowFixture::useApi(QUrl(QStringLiteral("http://127.0.0.1:9/api")));

        awaitTask(UserService::to()->refreshIpAddressAndRegion());

        // A blocked lookup says nothing about the region, so in the locked row the service still
        // counts as available; in the other row it does not.
        QCOMPARE(UserService::to()->isServiceAvailable(), !panelShown);
        // Only the panel is waited for. The console and the notice are read straight after it, so
        // they have to change no later than the panel does.
        QTRY_COMPARE(_f.isShown(QStringLiteral("unavailableRegionPanel")), panelShown);
        QCOMPARE(_f.isShown(QStringLiteral("mainConsole")), !panelShown);
        QCOMPARE(_f.isShown(QStringLiteral("networkLockBlockedNotice")), locked);
        QVERIFY(_f.engine->methods().contains(QStringLiteral("isNetworkLocked")));
    }

    // The described page, for the systems where the operating system has the lock.
    void pageShowsTheGuidance() {
        QQuickItem* page = openPage();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("networkLockPage"));
        // Setting the property from outside replaces the page's own value, which lets the guidance
        // be tested on a system where the page would show the switches.
        page->setProperty("hasOwnLock", false);
        QVERIFY(!_f.isShown(QStringLiteral("networkLockChoices")));

        QQuickItem* bar = _f.findShown(QStringLiteral("commonAppBar"));
        QVERIFY(bar);
        QCOMPARE(sceneRect(bar), QRectF(0, 0, 1280, 70));
        QCOMPARE(colorOf(bar), QColor("#020204"));
        QCOMPARE(_f.textOf(QStringLiteral("appBarTitle")), QStringLiteral("Network Lock"));
        // Half of the 1280 wide bar: the title is centred in the window, not in the space between
        // the two buttons.
        QCOMPARE(centreOf(_f.findShown(QStringLiteral("appBarTitle"))).x(), 640);
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("appBarBackButton"))).topLeft(), QPointF(0, 7));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("appBarCloseButton"))).right(), 1280.0);

        QQuickItem* card = _f.findShown(QStringLiteral("networkLockCard"));
        QCOMPARE(sceneRect(card), QRectF(20, 70 + 20, 1240, 200));
        QCOMPARE(colorOf(card), QColor("#171717"));
        QCOMPARE(_f.textOf(QStringLiteral("networkLockInstructions")),
                 QStringLiteral(
                     "1. Go to the \"VPN Settings\" page\n\n2. Enable the \"Always On VPN\" and \"Block "
                     "All Connections Without VPN\" options"));
        QQuickItem* button = _f.findShown(QStringLiteral("vpnSettingButton"));
        // The button is 40 high and ends 20 above the card's bottom: 290 - 20 - 40 gives y = 230.
        // Its x = 40 is the card's left edge at 20 plus the same inset.
        QCOMPARE(sceneRect(button), QRectF(40, 70 + 20 + 200 - 20 - 40, 100, 40));
        QCOMPARE(_f.textOf(QStringLiteral("confirmButtonLabel")), QStringLiteral("VPN Setting"));
        QCOMPARE(sceneRect(_f.findShown(QStringLiteral("networkLockNotice"))).top(), 70 + 20 + 200 + 24.0);
        QCOMPARE(_f.textOf(QStringLiteral("networkLockNoticeText")),
                 QStringLiteral(
                     "If either option is missing, it means this feature is unavailable on your device. "
                     "Once enabled, it will block local traffic if the connection is lost to ensure "
                     "data security."));
        _f.saveScreenshot(QStringLiteral("network-lock"));

        // On the desktop there are no VPN settings to open: the page stays as it is, without a word.
        RecordingUrlOpener& opener = _f.platform.urlOpener;
        _f.click(button);
        // The same object, not merely a page of the same name: the click must neither leave the
        // page nor rebuild it.
        QCOMPARE(_f.currentPage(), page);
        QCOMPARE(router()->currentRoute(), QStringLiteral("/networkLock"));
        QCOMPARE(_f.shownToast(), QString());
        QVERIFY(opener.opened.isEmpty());
    }

    // Both controls leave the page, but each hands over its own result, by which a listener can
    // tell going back from closing.
    void barControlsCloseThePage_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<AppBarBackOption>("result");
        QTest::newRow("back arrow") << "appBarBackButton" << AppBarBackOption::back;
        QTest::newRow("close cross") << "appBarCloseButton" << AppBarBackOption::close;
    }

    void barControlsCloseThePage() {
        QFETCH(QString, control);
        QFETCH(AppBarBackOption, result);
        QVERIFY(openPage());
        // Set up before the click, so the signal is caught even though it is sent while the click
        // is being handled.
        QSignalSpy left(router(), &Router::left);

        _f.click(_f.findShown(control));

        // Checked without a wait: the route counts as left at once, while the page change below
        // may take the length of the transition. The signal carries the route first and the result
        // second.
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().at(0).toString(), QStringLiteral("/networkLock"));
        QCOMPARE(left.first().at(1).value<AppBarBackOption>(), result);
        QTRY_COMPARE(_f.currentPage()->objectName(), QStringLiteral("mainPage"));
        QCOMPARE(router()->currentRoute(), QStringLiteral("/main"));
        QVERIFY(_f.isShown(QStringLiteral("mainConsole")));
    }

    void longTitleIsCutInTheMiddle() {
        QVERIFY(openPage());
        QQuickItem* bar = _f.findShown(QStringLiteral("commonAppBar"));
        // Set on the bar itself, so the layout is tested with a title longer than any the page
        // gives.
        bar->setProperty("title",
                         QStringLiteral("Network Lock and every other setting that keeps traffic inside"));
        QQuickItem* title = _f.findShown(QStringLiteral("appBarTitle"));
        // The long text is held to a width of 263, which is 131.5 on each side of the middle at
        // 640. The checks establish that it is cut and stays on one line, not at which place it is
        // cut.
        QCOMPARE(title->width(), 263.0);
        QVERIFY(title->property("truncated").toBool());
        QCOMPARE(title->property("lineCount").toInt(), 1);
        QCOMPARE(centreOf(title).x(), 640);
    }
};

// Supplies the program's entry point, which runs this class under the given application type. The
// .moc include after it is needed because a Q_OBJECT class is defined in this source file and not
// in a header.
VELMO_TEST_MAIN(NetworkLockPageTest, VelmoApplication)
#include "network_lock_page_test.moc"
