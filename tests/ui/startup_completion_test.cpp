/*
 * Runs the client's start-up against a demo API server and a fake engine, first inside the test
 * process with a click on agreement, then in child processes that decline. Engine calls, loading
 * changes and the first frame all pass through note(), which adds the request count so far, and
 * the resulting list is compared as a whole. The configuration must point at the two fakes before
 * a start-up begins. The agreeing test expects an untouched request list, so it comes first, and
 * the declining test resets the server before its own runs.
 */
#include "binding/registry.h"
#include "demo_api_server.h"
#include "fake_engine.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/device_service.h"
#include "services/user_service.h"
#include "startup.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"
#include "velmo_application.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>

#include <memory>

using test_support::find;
using test_support::findAll;

namespace {

const QString kWelcome = QStringLiteral("Welcome to VelmoProxy Manager!");

QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

} // namespace

class StartupCompletionTest : public QObject {
    Q_OBJECT

    DemoApiServer _demo;
    // An engine that kept its network lock from an earlier run.
    FakeEngine _engine;
    std::unique_ptr<Startup> _startup;
    QStringList _reports;
    QList<int> _exits;
    // What a person would have seen, and how many requests the API had had by then.
    QStringList _timeline;

    // A later match replaces an earlier one, so the result is the last open dialog in the order
    // findAll returns, or null if there is none. Dialogs already closing are passed over although
    // they are still in the item tree.
    QQuickItem* topDialog() const {
        QQuickItem* top = nullptr;
        for (QQuickItem* dialog : findAll(_startup->window()->contentItem(), "modalDialog"))
            if (dialog->isVisible() && !dialog->property("closing").toBool())
                top = dialog;
        return top;
    }

    void note(const QString& what) {
        _timeline << QStringLiteral("%1 (%2 requests)").arg(what).arg(_demo.requests().size());
    }

    // The client's start-up in this process under a fresh home, as far as the settings let it go.
    struct ChildRun {
        // Stays -1 when the child does not start, runs too long or crashes, so such a run cannot
        // pass for exit status 0.
        int exitCode = -1;
        QStringList output;
    };
    ChildRun runChild(const QString& home, const QStringList& answers) {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        // Inherited values could lead the child to directories outside the temporary home.
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR"})
            environment.remove(name);
        child.setProcessEnvironment(environment);
        // Standard error is passed through, so that only the child's own lines end up in the
        // output to compare.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(STARTUP_DECLINE_CHILD, QStringList{_demo.baseUrl().toString()} + answers);
        ChildRun run;
        // The child gives up by itself after 30 seconds with status 3, so the 45 seconds here
        // leave it time to say so.
        if (!child.waitForStarted() || !child.waitForFinished(45'000)) {
            child.kill();
            child.waitForFinished();
            return run;
        }
        if (child.exitStatus() == QProcess::NormalExit)
            run.exitCode = child.exitCode();
        // The last line ends with a newline, which would otherwise add an empty entry to the list.
        run.output = QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        return run;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_demo.listen(), qPrintable(_demo.errorString()));
        QVERIFY(_engine.listen());
        _engine.setNetworkLocked(true);
        connect(&_engine, &FakeEngine::called, this,
                [this](const QString& method) { note(QStringLiteral("engine ") + method); });
        AppConfig config = AppConfig::defaults();
        config.apiBaseUrl = _demo.baseUrl();
        config.engineSocket = _engine.socketPath();
        AppConfig::setCurrent(config);
        unhandled_error::setObserver([this](const QString& what) {
            // The artwork is not part of the build yet.
            if (!what.contains(QLatin1String("/images/")))
                _reports << what;
        });
    }

    void cleanupTestCase() {
        // The observer captures this object, so it is taken out before the object goes; the
        // start-up is destroyed first, so reports from its teardown still have an observer.
        _startup.reset();
        unhandled_error::setObserver(nullptr);
    }

    // First start: nothing reaches the API until the user has agreed; then the set-up runs in order.
    void agreeingCompletesTheStartUp() {
        _startup = std::make_unique<Startup>();
        // Connected before start(), so that the hooks are in place when the root is built and the
        // first frame cannot slip by unrecorded. An exit status handed to the hook is collected in
        // _exits.
        connect(_startup.get(), &Startup::rootApplicationBuilt, this, [this] {
            MainController::to()->setExitProcess([this](int status) { _exits << status; });
            connect(MainController::to(), &MainController::startupCompletionStarted, this,
                    [this] { note("first frame"); });
            // The timeline expects the removal at one request, so the indicator must be gone
            // before the second request, the version check, is counted.
            connect(ToastLoadingUtil::instance(), &ToastLoadingUtil::loadingVisibleChanged, this, [this] {
                note(ToastLoadingUtil::instance()->loadingVisible() ? "loading shown" : "loading removed");
            });
        });
        QCoro::waitFor(_startup->start());
        QQuickWindow* window = _startup->window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        QQuickItem* dialog = nullptr;
        // Each retry looks the dialog up again and asks for full opacity, so the click below does
        // not land in the middle of the fade.
        QTRY_VERIFY_WITH_TIMEOUT((dialog = topDialog()) && dialog->opacity() == 1.0, 10'000);
        note("privacy dialog");
        QCOMPARE(textOf(find(dialog, "dialogTitle")), kWelcome);
        // However long the user takes, nothing goes out meanwhile.
        QTest::qWait(500);
        QVERIFY(_demo.requests().isEmpty());
        QVERIFY(!Registry::global().isRegistered<DeviceService>());

        QQuickItem* agree = find(dialog, "dialogConfirmButton");
        QCOMPARE(textOf(agree), QString("Agree"));
        QTest::mouseClick(window, Qt::LeftButton, {},
                          agree->mapToScene(QPointF(agree->width() / 2, agree->height() / 2)).toPoint());

        QTRY_COMPARE_WITH_TIMEOUT(_demo.requests().size(), 2, 10'000);
        QCOMPARE(_demo.requests()[0].path, QString("/api/ip/getIpAddressAndRegion"));
        QCOMPARE(_demo.requests()[1].path, QString("/api/version/getVersionApp"));
        QVERIFY(!_demo.requests()[0].headers.value("deviceid").isEmpty());
        // The engine's lock is known before the first lookup, which it could make fail.
        QCOMPARE(_timeline,
                 (QStringList{"first frame (0 requests)", "privacy dialog (0 requests)",
                              "engine loadLibrary (0 requests)", "engine isNetworkLocked (0 requests)",
                              "loading shown (0 requests)", "loading removed (1 requests)"}));
        QVERIFY(AccelerateService::to()->isNetworkLocked());
        QCOMPARE(UserService::to()->ipAddress(), std::optional<QString>("127.0.0.1"));
        QVERIFY(UserService::to()->isServiceAvailable());
        // The quiet version check ran last: the demo offers a newer version.
        QTRY_COMPARE(textOf(find(topDialog(), "dialogTitle")), QString("New Version, Fresh Experience!"));

        // Stored, so that the next start does not ask again.
        QVERIFY(settings::agreedPrivacy().read());
        // Writing to disk may lag behind the setting, so the file is read only after the flush.
        QCoro::waitFor(SettingsStore::global().whenFlushed());
        QFile file(QDir(test_support::homeDir()).filePath("Documents/VelmoProxy.gs"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value("agreedPrivacy"), QJsonValue(true));
        QVERIFY(_exits.isEmpty());
        QVERIFY2(_reports.isEmpty(), qPrintable(_reports.join('\n')));
    }

    // The client itself in a process of its own: declining ends it with status 0, before any request,
    // and the next start asks again.
    void decliningEndsTheProcess() {
        // Both starts share this home, so an agreement stored by the first would show in the
        // second as a missing dialog.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QStringList declines{"Disagree", "Disagree", "Decline and Exit"};
        const QStringList asked{"dialog: " + kWelcome, "dialog: Confirm Authorization",
                                "dialog: " + kWelcome};
        _demo.reset();

        for (int start = 1; start <= 2; ++start) {
            const ChildRun run = runChild(home.path(), declines);
            // Compared before the exit status, so a failure prints the child's last line, such as
            // "no answer left".
            QVERIFY2(run.output == asked,
                     qPrintable(QString("start %1: %2").arg(start).arg(run.output.join(" | "))));
            QCOMPARE(run.exitCode, 0);
        }
        QVERIFY(_demo.requests().isEmpty());
        QVERIFY(_demo.unexpectedRequests().isEmpty());
    }
};

VELMO_TEST_MAIN(StartupCompletionTest, VelmoApplication)
#include "startup_completion_test.moc"
