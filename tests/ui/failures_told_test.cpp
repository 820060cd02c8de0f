#include "await_task.h"
#include "binding/registry.h"
#include "http/http.h"
#include "main_page_fixture.h"
#include "main_window_fixture.h"
#include "services/accelerate_service.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/toast_loading_util.h"
#include "velmo_application.h"

#include <QtTest>

using namespace std::chrono_literals;
using Answer = FakeEngine::Answer;

namespace {

// Long enough for any one step of the real progress animation plus the engine and API round trips.
constexpr int kStepTimeoutMs = 6000;
constexpr int losAngeles = 0;

const QString kWarnIcon = QStringLiteral("toast_warn.webp");

} // namespace

Q_DECLARE_METATYPE(DemoMode)

// What a person sees when something fails: the connection that cannot start or is lost, the engine
// that may not set up the VPN, and an update check that gets no usable answer. Each failure is told in
// words, and nothing on screen claims what did not happen.
class FailuresToldTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    QString statusText() const { return _f.textOf(QStringLiteral("connectStatusText")); }

    // The demo's lines stored, their group opened and the first one chosen, as a person does it.
    void chooseALine() {
        _f.storeSampleGroup();
        QTRY_VERIFY(_f.isShown(QStringLiteral("groupHeader")));
        _f.clickShown(QStringLiteral("groupHeader"));
        QTRY_VERIFY(_f.rowOf(losAngeles));
        _f.waitForFrame();
        _f.click(_f.rowOf(losAngeles));
        QTRY_COMPARE(MainController::to()->selectedLine(), std::optional<Line>(_f.storedLine(losAngeles)));
    }

    void clickConnectButton() { _f.clickShown(QStringLiteral("connectStatusBallImage")); }

    // The toast has come in all the way: what a person reads, not a frame of its fade.
    void waitForToastInFull() {
        QQuickItem* toast = _f.findShown(QStringLiteral("toast"));
        QVERIFY(toast);
        QTRY_COMPARE(toast->opacity(), 1.0);
    }

    // The device as the client registers it on Linux, with the API told who calls by it.
    void startLinuxDevice(const QString& version) {
        Registry::global().remove<DeviceService>();
        awaitTask(Registry::global().putAsync<DeviceService>([version] {
            return (new DeviceService(nullptr, DeviceFacts{false, version, true}))->init();
        }));
        ApiClientOptions options = main_page_fixture::apiOptions(_f.demo.baseUrl());
        options.identity = [] { return DeviceService::to()->apiIdentity(); };
        configureApiClient(options);
    }

    void openDrawerAndCheckForUpdates() {
        _f.clickShown(QStringLiteral("captionMenuButton"));
        QQuickItem* drawer = _f.find(QStringLiteral("mainDrawer"));
        QTRY_VERIFY(drawer->property("opened").toBool());
        QQuickItem* entry = _f.waitForShown(QStringLiteral("drawerCheckUpdatesItem"));
        QVERIFY2(entry, "no \"Check For Updates\" in the drawer");
        QCOMPARE(test_support::find(entry, QStringLiteral("drawerMenuItemText"))->property("text").toString(),
                 QStringLiteral("Check For Updates"));
        // Slid in all the way, so that the click lands where the entry is drawn.
        QTRY_COMPARE(drawer->property("slide").toDouble(), 1.0);
        _f.click(entry);
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() {
        if (QTest::currentTestFailed())
            _f.saveScreenshot(QStringLiteral("failures-told-") + QTest::currentTestFunction());
        _f.stopForTest();
    }

    // The engine is not running when the user connects: the ball goes back to "Disconnected", and the
    // toast says why.
    void anEngineThatIsNotRunningIsSaidAtConnect() {
        chooseALine();
        if (QTest::currentTestFailed())
            return;
        _f.engine->stopListening();

        clickConnectButton();

        QTRY_COMPARE_WITH_TIMEOUT(_f.shownToast(), QStringLiteral("The connection engine is not running"),
                                  kStepTimeoutMs);
        QCOMPARE(_f.shownToastIcon().fileName(), kWarnIcon);
        waitForToastInFull();
        _f.saveScreenshot(QStringLiteral("failures-engine-not-running"));
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Disconnected"), kStepTimeoutMs);
    }

    void aLostConnectionIsSaid_data() {
        QTest::addColumn<bool>("engineKilled"); // else only the tunnel went away
        QTest::addColumn<QString>("toast");
        QTest::newRow("the tunnel went away")
            << false << QStringLiteral("The connection was lost: the tunnel is no longer running");
        QTest::newRow("the engine was killed")
            << true << QStringLiteral("The connection was lost: the connection engine is not running");
    }

    void aLostConnectionIsSaid() {
        QFETCH(bool, engineKilled);
        QFETCH(QString, toast);
        chooseALine();
        if (QTest::currentTestFailed())
            return;
        clickConnectButton();
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Connected"), kStepTimeoutMs);

        if (engineKilled) {
            _f.engine->stopListening();
            _f.engine->dropConnections();
        } else {
            _f.engine->setTunnelUp(false);
        }

        // The watch looks every 2 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(_f.shownToast(), toast, 4000);
        QCOMPARE(_f.shownToastIcon().fileName(), kWarnIcon);
        waitForToastInFull();
        _f.saveScreenshot(QStringLiteral("failures-lost-") + QTest::currentDataTag());
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Disconnected"), kStepTimeoutMs);
    }

    // "Reauthorization" can only help once the engine's set-up is right, so the dialog says what that
    // takes on this system, and the attempt goes on once it is.
    void theUnauthorisedDialogSaysWhatToDo() {
        chooseALine();
        if (QTest::currentTestFailed())
            return;
        _f.engine->script(QStringLiteral("startProxy"), {Answer::of(QStringLiteral("UNAUTHORIZED"))});

        clickConnectButton();

        QQuickItem* dialog = _f.waitForShown(QStringLiteral("modalDialog"), kStepTimeoutMs);
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->opacity(), 1.0);
        QCOMPARE(test_support::find(dialog, QStringLiteral("confirmMessage"))->property("text").toString(),
                 QStringLiteral("Unauthorized VPN, unable to connect"));
        QQuickItem* explanation = test_support::find(dialog, QStringLiteral("unauthorizedExplanation"));
        QVERIFY(explanation && explanation->isVisible());
        const QString advice = explanation->property("text").toString();
        for (const char* step : {"velmoproxy-engine", "sudo systemctl enable --now velmoproxy-engine.socket",
                                 "sudo usermod -aG velmoproxy $USER", "log out and back in"})
            QVERIFY2(advice.contains(QLatin1String(step)), step);
        // Shown whole, inside the dialog.
        QVERIFY(explanation->property("lineCount").toInt() > 1);
        QVERIFY(!explanation->property("truncated").toBool());
        QVERIFY(test_support::sceneRect(dialog).contains(test_support::sceneRect(explanation)));
        QCOMPARE(
            test_support::find(dialog, QStringLiteral("dialogCancelButton"))->property("text").toString(),
            QStringLiteral("Cancel"));
        QQuickItem* reauthorise = test_support::find(dialog, QStringLiteral("dialogConfirmButton"));
        QCOMPARE(reauthorise->property("text").toString(), QStringLiteral("Reauthorization"));
        _f.saveScreenshot(QStringLiteral("failures-unauthorised"));
        QCOMPARE(AccelerateService::to()->connectState(), AccelerateService::ConnectState::connecting);

        // The user has put the engine right: the next attempt starts the tunnel.
        _f.click(reauthorise);
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Connected"), kStepTimeoutMs);
        QCOMPARE(_f.engine->callsOf(QStringLiteral("startProxy")).size(), 2);
    }

    // After a failed check only the failure shows: no "This is already the latest version." on top.
    void aFailedUpdateCheckShowsOnlyTheFailure_data() {
        QTest::addColumn<DemoMode>("mode");
        QTest::addColumn<QString>("toast");
        QTest::newRow("server error")
            << DemoMode::httpError << QStringLiteral("Internal server error, please try again later");
        // A byte a second never trips the receive time-out; the whole request's limit ends it, and the
        // loading indicator with it.
        QTest::newRow("an answer trickling past the time limit")
            << DemoMode::trickle << QStringLiteral("Error");
    }

    void aFailedUpdateCheckShowsOnlyTheFailure() {
        QFETCH(DemoMode, mode);
        QFETCH(QString, toast);
        startLinuxDevice(QStringLiteral("1.0.0"));
        ApiClientOptions options = main_page_fixture::apiOptions(_f.demo.baseUrl());
        options.identity = [] { return DeviceService::to()->apiIdentity(); };
        options.receiveTimeout = 2s;
        options.deadline = 2500ms;
        configureApiClient(options);
        _f.demo.setMode(QStringLiteral("/version/getVersionApp"), mode);

        openDrawerAndCheckForUpdates();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(_f.waitForShown(QStringLiteral("loadingIndicator"), 2000));

        // The trickling body would take minutes; the check ends within the limit.
        QTRY_COMPARE_WITH_TIMEOUT(_f.shownToast(), toast, 6000);
        QCOMPARE(_f.shownToastIcon().fileName(), kWarnIcon);
        QTRY_VERIFY(!_f.isShown(QStringLiteral("loadingIndicator")));
        _f.saveScreenshot(QStringLiteral("failures-update-check-") + QTest::currentDataTag());
        // The message would come right after the answer; it does not come at all.
        QTest::qWait(800);
        QVERIFY(!_f.isShown(QStringLiteral("modalDialog")));
    }

    // The Linux client asks for the Linux build and offers it, never the Windows installer.
    void theLinuxClientIsOfferedTheLinuxBuild() {
        startLinuxDevice(QStringLiteral("1.0.0"));

        openDrawerAndCheckForUpdates();
        if (QTest::currentTestFailed())
            return;

        QQuickItem* dialog = _f.waitForShown(QStringLiteral("modalDialog"), kStepTimeoutMs);
        QVERIFY(dialog);
        QTRY_COMPARE(dialog->opacity(), 1.0);
        QCOMPARE(test_support::find(dialog, QStringLiteral("updateVersionText"))->property("text").toString(),
                 QStringLiteral("1.1.0"));
        const QList<DemoRequest> requests = _f.demo.requests();
        QCOMPARE(requests.last().path, QStringLiteral("/api/version/getVersionApp"));
        QCOMPARE(requests.last().query, QStringLiteral("type=Linux"));
        QCOMPARE(requests.last().headers.value("devicetype"), QByteArray("LINUX"));
        QCOMPARE(requests.last().headers.value("channelname"), QByteArray("Linux"));

        _f.click(test_support::find(dialog, QStringLiteral("dialogConfirmButton")));
        QTRY_COMPARE(_f.platform.urlOpener.opened.size(), 1);
        QVERIFY2(_f.platform.urlOpener.opened.first().toString().endsWith(QLatin1String(".deb")),
                 qPrintable(_f.platform.urlOpener.opened.first().toString()));
    }
};

VELMO_TEST_MAIN(FailuresToldTest, VelmoApplication)
#include "failures_told_test.moc"
