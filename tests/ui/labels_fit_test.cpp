#include "await_task.h"
#include "binding/registry.h"
#include "canned_api_server.h"
#include "main_window_fixture.h"
#include "pages/main/main_controller.h"
#include "routes/router.h"
#include "services/accelerate_service.h"
#include "services/device_service.h"
#include "services/user_service.h"
#include "utils/async.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/version_checker_util.h"
#include "velmo_application.h"

#include <QDateTime>
#include <QJsonObject>
#include <QPointer>
#include <QQmlEngine>
#include <QtTest>

// Every label of the client's buttons, dialogs and pages is shown whole: no text is cut with an ellipsis
// or runs past the box it was given. Each screen is brought up the way the client brings it up, and
// every text a person sees on it is measured.
namespace {

using Answer = FakeEngine::Answer;

constexpr int kStepTimeoutMs = 6000;
enum SampleLine { losAngeles = 0, london = 2, tokyo = 3 };

bool isShownItem(QQuickItem* item) {
    return item->isVisible() && item->opacity() > 0;
}

// The texts under `root` that a person sees cut: elided, or wider than the box they are drawn in.
void collectCutLabels(QQuickItem* item, QStringList& cut) {
    if (!isShownItem(item))
        return;
    // A toast cuts a long message by design; none of the client's own labels is one.
    if (item->objectName().startsWith(QLatin1String("toast")))
        return;
    if (item->inherits("QQuickText")) {
        const QString text = item->property("text").toString();
        const bool isWrapped = item->property("wrapMode").toInt() != 0;
        const qreal needs = item->implicitWidth();
        const bool isElided = item->property("truncated").toBool();
        const bool overflows = !isWrapped && needs > item->width() + 0.5;
        if (!text.isEmpty() && (isElided || overflows))
            cut << QStringLiteral("%1 \"%2\": %3 wide, needs %4%5")
                       .arg(item->objectName(), text)
                       .arg(item->width())
                       .arg(needs)
                       .arg(isElided ? QStringLiteral(", elided") : QString());
    }
    for (QQuickItem* child : item->childItems())
        collectCutLabels(child, cut);
}

QStringList cutLabels(QQuickItem* root) {
    QStringList cut;
    collectCutLabels(root, cut);
    return cut;
}

QJsonObject versionRecord(int forceUpdate) {
    return QJsonObject{{"id", 12},
                       {"version", "9.0.0"},
                       {"address", "https://www.seller.example/download/VelmoProxy-9.0.0-setup.exe"},
                       {"content", "1. Faster latency test for large groups\n2. Minor fixes"},
                       {"forceUpdate", forceUpdate}};
}

} // namespace

class LabelsFitTest : public QObject {
    Q_OBJECT

    MainWindowFixture _f;

    AccelerateService* connection() const { return AccelerateService::to(); }
    MainController* controller() const { return MainController::to(); }

    // The topmost dialog once it has faded in; null if none came.
    QQuickItem* waitForDialog() {
        QQuickItem* dialog = nullptr;
        const bool opened = QTest::qWaitFor([&] {
            dialog = nullptr;
            for (QQuickItem* candidate :
                 test_support::findAll(_f.window()->contentItem(), QStringLiteral("modalDialog")))
                if (!candidate->property("closing").toBool())
                    dialog = candidate;
            return dialog && dialog->opacity() == 1.0;
        });
        return opened ? dialog : nullptr;
    }

    int openDialogs() const { return int(DialogUtil::instance()->openDialogs().size()); }

    // The dialog on top, measured whole, then closed the way `closeWith` names.
    void verifyDialog(const QString& what, const char* closeWith = "dialogCancelButton") {
        QQuickItem* dialog = waitForDialog();
        QVERIFY2(dialog, qPrintable(what + ": no dialog came"));
        const QStringList cut = cutLabels(dialog);
        _f.saveScreenshot(QStringLiteral("labels-") + what);
        QVERIFY2(cut.isEmpty(), qPrintable(what + ":\n" + cut.join('\n')));
        const QPointer<QQuickItem> shown(dialog);
        if (QQuickItem* button =
                *closeWith ? test_support::find(dialog, QString::fromLatin1(closeWith)) : nullptr)
            _f.click(button);
        else
            DialogUtil::closeTopmost();
        // Closed (a privacy dialog's refusal brings the next one up at once).
        QTRY_VERIFY(!shown || shown->property("closing").toBool());
    }

    void verifyWindow(const QString& what) {
        _f.waitForFrame();
        const QStringList cut = cutLabels(_f.window()->contentItem());
        _f.saveScreenshot(QStringLiteral("labels-") + what);
        QVERIFY2(cut.isEmpty(), qPrintable(what + ":\n" + cut.join('\n')));
    }

    // The device service, which the drawer and the version check read, as the start-up registers it.
    void registerDevice() {
        if (!Registry::global().isRegistered<DeviceService>())
            awaitTask(Registry::global().putAsync<DeviceService>([] {
                return (new DeviceService(nullptr, DeviceFacts{true, QStringLiteral("1.2.0")}))->init();
            }));
    }

    // The demo's lines stored, and their group opened as a person opens it to reach its lines.
    void openSampleGroup() {
        _f.storeSampleGroup();
        QTRY_VERIFY(_f.isShown(QStringLiteral("groupHeader")));
        _f.clickShown(QStringLiteral("groupHeader"));
        QTRY_VERIFY(_f.rowOf(tokyo));
        _f.waitForFrame();
    }

    // Connected through `sample`, as a tunnel taken over at start leaves it.
    void connectThrough(int sample) {
        const Line line = _f.storedLine(sample);
        settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch() - 5000);
        settings::lastConnectedLine(_f.platform.dataProtection).write(line.toJson());
        _f.engine->setTunnelUp(true);
        awaitTask(connection()->resumeVpnConnectionState());
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), AccelerateService::ConnectState::connected,
                                  kStepTimeoutMs);
    }

private Q_SLOTS:
    void initTestCase() { MainWindowFixture::prepareProcess(); }

    void init() { _f.startForTest(); }

    void cleanup() {
        while (openDialogs() > 0)
            DialogUtil::closeTopmost();
        _f.stopForTest();
    }

    void pagesAndTheirButtons() {
        verifyWindow(QStringLiteral("main-empty"));
        openSampleGroup();
        controller()->setSelectedLine(_f.storedLine(losAngeles));
        verifyWindow(QStringLiteral("main-lines"));

        connectThrough(losAngeles);
        QTRY_COMPARE_WITH_TIMEOUT(_f.textOf(QStringLiteral("connectStatusText")), QStringLiteral("Connected"),
                                  kStepTimeoutMs);
        verifyWindow(QStringLiteral("main-connected"));

        // The management mode with its sheet.
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        QVERIFY(controller()->isManageMode());
        _f.waitForFrame();
        _f.click(_f.rowOf(tokyo));
        QVERIFY(_f.waitForShown(QStringLiteral("lineManageBottomSheet")));
        verifyWindow(QStringLiteral("main-manage-mode"));
        _f.clickShown(QStringLiteral("lineCancelButton"));
        QTRY_VERIFY(!controller()->isManageMode());

        registerDevice();
        _f.clickShown(QStringLiteral("captionMenuButton"));
        QQuickItem* drawer = _f.find(QStringLiteral("mainDrawer"));
        QTRY_VERIFY(drawer->property("opened").toBool());
        // Slid in all the way.
        QTest::qWait(600);
        verifyWindow(QStringLiteral("drawer"));
    }

    void unavailableRegionPanel() {
        _f.demo.setMode(QStringLiteral("/ip/getIpAddressAndRegion"), DemoMode::httpError);
        awaitTask(UserService::to()->refreshIpAddressAndRegion());
        QVERIFY(_f.waitForShown(QStringLiteral("unavailableRegionPanel")));
        QTRY_VERIFY_WITH_TIMEOUT(_f.shownToast().isEmpty(), kStepTimeoutMs);
        verifyWindow(QStringLiteral("unavailable-region"));
    }

    void networkLockPage() {
        QQmlEngine* engine = qmlEngine(_f.window());
        auto* router = engine->singletonInstance<Router*>(qmlTypeId("VelmoProxy", 1, 0, "Router"));
        QVERIFY(router->push(QStringLiteral("/networkLock")));
        QQuickItem* stack = _f.find(QStringLiteral("routeStack"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(_f.waitForShown(QStringLiteral("networkLockPage")));
        verifyWindow(QStringLiteral("network-lock"));
    }

    // The engine keeps its network lock with no tunnel: the main page's message and its two buttons.
    void networkLockBlockedNotice() {
        _f.engine->setNetworkLocked(true);
        awaitTask(connection()->refreshNetworkLock());
        QVERIFY(_f.waitForShown(QStringLiteral("networkLockBlockedNotice")));
        verifyWindow(QStringLiteral("network-lock-blocked"));
    }

    // The engine refuses the tunnel as not authorised: the dialog offers "Reauthorization".
    void reauthorisationDialog() {
        _f.storeSampleGroup();
        controller()->setSelectedLine(_f.storedLine(losAngeles));
        _f.engine->script(QStringLiteral("startProxy"), {Answer::of(QStringLiteral("UNAUTHORIZED"))});
        _f.click(_f.findShown(QStringLiteral("connectStatusBallImage")));
        verifyDialog(QStringLiteral("reauthorisation"));
        QTRY_COMPARE_WITH_TIMEOUT(connection()->connectState(), AccelerateService::ConnectState::disconnected,
                                  kStepTimeoutMs);
    }

    void switchLineDialog() {
        openSampleGroup();
        connectThrough(losAngeles);
        _f.waitForFrame();
        _f.click(_f.rowOf(tokyo));
        verifyDialog(QStringLiteral("switch-line"));
    }

    void managementDialogs() {
        openSampleGroup();
        _f.clickShown(QStringLiteral("lineSettingsButton"));
        _f.waitForFrame();
        _f.click(_f.rowOf(london));
        _f.click(_f.rowOf(tokyo));
        _f.clickShown(QStringLiteral("sheetDeleteButton"));
        verifyDialog(QStringLiteral("delete-lines"));
        _f.clickShown(QStringLiteral("sheetMergeButton"));
        verifyDialog(QStringLiteral("merge-group"));
    }

    void privacyDialogs() {
        const auto agreed = std::make_shared<std::optional<bool>>();
        startDetached([](auto result) -> QCoro::Task<> {
            *result = co_await DialogUtil::showSplashPrivacyDialog();
        }(agreed));
        verifyDialog(QStringLiteral("privacy-1"));
        verifyDialog(QStringLiteral("privacy-2"));
        verifyDialog(QStringLiteral("privacy-3"));
        QTRY_COMPARE(*agreed, std::optional<bool>(false));
    }

    void updatePrompts_data() {
        QTest::addColumn<int>("forceUpdate");
        QTest::newRow("optional") << 0;
        QTest::newRow("forced") << 1;
    }

    void updatePrompts() {
        QFETCH(int, forceUpdate);
        registerDevice();
        CannedApiServer api;
        QVERIFY(api.listen());
        api.answerData(versionRecord(forceUpdate));
        MainWindowFixture::useApi(api.baseUrl());
        awaitTask(VersionCheckerUtil::checkUpdate(_f.platform.urlOpener, false));
        verifyDialog(forceUpdate ? QStringLiteral("update-forced") : QStringLiteral("update-optional"), "");
    }
};

VELMO_TEST_MAIN(LabelsFitTest, VelmoApplication)
#include "labels_fit_test.moc"
