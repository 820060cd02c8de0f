/*
 * Drives the connection service through whole connections, failed starts, line switches and
 * restarts, against a fake engine on a local socket and a demo HTTP API. init() sets the API
 * address and engine socket first, stores the sample lines next and only then creates the
 * services, so each test begins disconnected with empty records. A test presses connect, switch or
 * resume, waits with the QTRY macros, then compares the recorded states, engine calls, API
 * requests, toasts, settings and log lines. cleanup() clears the services before the engine and
 * fails a test in which the demo refused a request.
 */
#include "await_task.h"
#include "binding/global_binding.h"
#include "binding/registry.h"
#include "demo_api_server.h"
#include "fake_engine.h"
#include "http/http.h"
#include "models/line/line.h"
#include "models/line/line_group.h"
#include "pages/main/line_group_actions.h"
#include "pages/main/main_binding.h"
#include "pages/main/main_controller.h"
#include "platform/linux/sodium_data_protection.h"
#include "services/accelerate_service.h"
#include "services/connection_page.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "test_platform.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;
using State = AccelerateService::ConnectState;

namespace {

// Long enough for any one step of the real progress animation plus the engine and API round trips.
constexpr int kStepTimeoutMs = 5000;

// The demo's sample lines by what the tests need of them.
enum SampleLine { losAngeles = 0, london = 2, tokyo = 3 };

// The exact bytes the engine must get for the Los Angeles sample while both lock settings are
// unset. It is compared as a whole, so a change of order, spacing or final newline in what the
// client writes fails the tests that use it.
const char* const kLosAngelesConfig =
    "[Env]\n"
    "DATAGRAM_BUFFER_SIZE=4\n"
    "[General]\n"
    "loglevel = error\n"
    "always-fake-ip = *\n"
    "dns-server=8.8.8.8\n"
    "tun = VelmoProxy Manager,10.0.0.1,255.255.255.252,10.0.0.2,1400\n"
    "network-lock = false\n"
    "allow-lan = false\n"
    "[Proxy]\n"
    "Direct = direct\n"
    "Socks = socks,127.0.0.21,10801,username = vp_us_la01,password = Qm7tR2xw,udp-over-tcp = false\n"
    "[Rule]\n"
    "DOMAIN-KEYWORD,127.0.0.1,Direct\n"
    "FINAL, Socks\n";

// A body that is not a JSON object comes back as an empty object, so comparing it with a filled
// one fails rather than crashes.
QJsonObject bodyOf(const DemoRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}

} // namespace

// Qt Test runs all slots on one instance, so members keep their values from test to test unless
// init() sets them again. A failing QCOMPARE or QTRY macro only returns from the function it
// stands in: after connectThrough() a test therefore has to ask QTest::currentTestFailed() before
// it goes on.
class AccelerateServiceTest : public QObject {
    Q_OBJECT

    DemoApiServer _demo;
    // The platform pieces the services are built with.
    TestPlatform _platform;
    // Made anew by init(), so recorded calls and scripted answers do not carry over into the next
    // test.
    std::unique_ptr<FakeEngine> _engine;
    // Begins to capture as the last step of init(), so log lines from the setup do not disturb the
    // tests that count errors.
    std::unique_ptr<commons::CaptureLogOutput> _log;
    // This pointer and the two below refer to objects reached through the registry. init() sets
    // them again after clearing it; they must not be used once it has been cleared.
    AccelerateService* _service = nullptr;
    LineManageService* _lines = nullptr;
    MainController* _controller = nullptr;
    // Each state as it was signalled, in order. Tests wait for its length where a short state such
    // as `failed` could pass between two polls of connectState().
    QList<State> _states;
    // Each progress value as it was signalled, so a test can still ask for the highest one after
    // the property has gone back to 0.
    QList<double> _progress;
    // A copy of the lines from the last load. It does not follow later changes: a test that writes
    // lines and wants line() to show them has to fill it again from allLines().
    QList<Line> _stored;

    // Matches by feature and not by position, so the order in which the line service returns the
    // lines does not matter. The result comes from _stored and is as old as that copy.
    Line line(SampleLine sample) const {
        const QString feature = _demo.lines().at(sample).feature;
        for (const Line& stored : _stored)
            if (stored.feature == feature)
                return stored;
        // A missing sample means the setup is broken, so the whole run ends here; qFatal does not
        // return, which is why no value follows.
        qFatal("sample line %d not stored", int(sample));
    }

    // Takes the path without its "/api" prefix and keeps the demo's order. Requests the test sends
    // itself are counted too, for example the one genuineReport() makes to /accelerate/start.
    QList<DemoRequest> requestsTo(const QString& path) const {
        QList<DemoRequest> found;
        for (const DemoRequest& request : _demo.requests())
            if (request.path == QStringLiteral("/api") + path)
                found.append(request);
        return found;
    }

    // What the engine was told to do; the running checks and the lock checks are left out.
    QStringList engineCommands() const {
        // How many checks arrive depends on timing, so exact comparisons of the command list would
        // be unstable with them in it.
        QStringList commands = _engine->methods();
        commands.removeAll(QStringLiteral("isRunning"));
        commands.removeAll(QStringLiteral("isNetworkLocked"));
        return commands;
    }

    // A start report the demo API has handed out, as an earlier run of the client would have kept it.
    QJsonObject genuineReport(const Line& line) {
        // This is a real request through the configured client, so it shows up in
        // requestsTo("/accelerate/start") afterwards. An answer whose data is no object gives an
        // empty object.
        const ExResponse answer = awaitTask(apiClient().post(
            QStringLiteral("/accelerate/start"), QJsonObject{{QStringLiteral("feature"), line.feature}}));
        return answer.data.toObject();
    }

    bool logged(const QString& line) const { return _log->contains(line); }

    // The line service as a new start of the client opens it, on the same store.
    void reopenLineService() {
        // The old service goes first, so that the new one has to load the lines from what was
        // stored and cannot answer from lines already in memory. The refresh must be awaited
        // before allLines() is read.
        Registry::global().remove<LineManageService>();
        _lines = Registry::global().put<LineManageService>(
            new LineManageService(_platform.dataProtection, nullptr));
        awaitTask(_lines->refreshLineGroups());
        _stored = _lines->allLines();
    }

    // Connected, with the connected handler through: the start time is stored and the timers run.
    void connectThrough(const Line& line) {
        // Two waits are needed: the state turns `connected` while the progress still runs, and the
        // start time is stored only by the step after that. A test that went on after the first
        // wait could disconnect before the clock, the watch and the last connected line are in
        // place.
        _service->toggleConnection(line);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::connected, kStepTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(settings::connectedTime().read() != 0, kStepTimeoutMs);
    }

    // Needs a running connection: with one, a press without a line ends it. `closing` is compared
    // without a wait because the press sets it before it returns.
    void disconnect() {
        _service->toggleConnection(std::nullopt);
        QCOMPARE(_service->connectState(), State::closing);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
    }

    // A dialog the service opened, as the screens would show it.
    struct ShownDialog {
        // Passed back to pressConfirm() or pressCancel() to answer this very dialog.
        int id = 0;
        QString message;
        QString confirmText;
        QString cancelText;
    };
    // Gives nothing both when no dialog is open and when several are, so waiting for a value also
    // checks that exactly one dialog was opened.
    std::optional<ShownDialog> shownDialog() const {
        const QList<DialogUtil::OpenDialog> open = DialogUtil::instance()->openDialogs();
        if (open.size() != 1)
            return std::nullopt;
        // The message lies one level down, under contentProperties, while the button texts are
        // direct properties. A missing key gives an empty string and so shows up as a wrong text
        // in the test.
        const QVariantMap properties = open.first().content.properties;
        return ShownDialog{open.first().id,
                           properties.value(QStringLiteral("contentProperties"))
                               .toMap()
                               .value(QStringLiteral("message"))
                               .toString(),
                           properties.value(QStringLiteral("confirmText")).toString(),
                           properties.value(QStringLiteral("cancelText")).toString()};
    }

private Q_SLOTS:
    // Runs once, ahead of the first init(), which already needs both: the demo's address for the
    // configuration and the open store for resetting the settings.
    void initTestCase() {
        QVERIFY2(_demo.listen(), qPrintable(_demo.errorString()));
        awaitTask(SettingsStore::global().open(QStringLiteral("VelmoProxy")));
    }

    // The order matters: settings and configuration first, then the line service with its stored
    // lines, then the main bindings, and the connection and user services last. The signal
    // recorders are attached after all of that, so they hold only what the test itself causes.
    void init() {
        Registry::global().clear();
        GlobalBinding::dependencies(_platform.pieces());
        _demo.reset();
        _engine = std::make_unique<FakeEngine>();
        QVERIFY(_engine->listen());
        // The store stays open for the whole run, so values of the previous test are reset here.
        // Null counts as unset: the start time then reads as 0 and the report and last line as
        // empty objects. A start time left over would let connectThrough() finish its second wait
        // too early.
        for (const QString& key : {settings::connectedTime().key(), settings::accReportId().key(),
                                   settings::lastConnectedLine(_platform.dataProtection).key(),
                                   settings::networkLock().key(), settings::allowLan().key()})
            SettingsStore::global().write(key, QJsonValue::Null);

        // Made current before the services are created, because engineAtConfiguredSocket() below
        // is handed no path of its own.
        AppConfig config = AppConfig::defaults();
        config.apiBaseUrl = _demo.baseUrl();
        config.engineSocket = _engine->socketPath();
        AppConfig::setCurrent(config);
        ApiClientOptions options;
        options.baseUrl = _demo.baseUrl();
        options.identity = [] {
            return ApiIdentity{QStringLiteral("3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21"),
                               QStringLiteral("WINDOWS"), QStringLiteral("1.2.3"), QStringLiteral("Windows")};
        };
        // Kept below kStepTimeoutMs: a request is given up after 4 s at the latest, while the
        // tests wait 5 s for a step, so a hanging request ends in the client's own error handling
        // first.
        options.connectTimeout = 2s;
        options.receiveTimeout = 2s;
        options.deadline = 4s;
        configureApiClient(options);

        // The demo's lines, stored with what the seller says of them, as an import leaves them.
        for (const QString& name :
             QDir(known_folders::documentsDir()).entryList({QStringLiteral("line_manage*")}))
            QFile::remove(QDir(known_folders::documentsDir()).filePath(name));
        // Created only after the files are gone, since lines or a group name left by an earlier
        // test, such as "Office", could otherwise be loaded again.
        _lines = Registry::global().put<LineManageService>(
            new LineManageService(_platform.dataProtection, nullptr));
        awaitTask(_lines->refreshLineGroups());
        LineGroup group(QStringLiteral("Line1"), QDateTime::currentMSecsSinceEpoch());
        // The last two flags are worked out here: a sample counts as expired when its end time
        // lies before now, and the final one is the reverse of knownToSeller.
        for (const DemoLine& sample : _demo.lines())
            group.lines.append(Line(
                group.header, sample.unit.ip, sample.unit.port, sample.unit.username, sample.unit.password,
                sample.feature, sample.ipKind, sample.address, sample.locationCode, sample.endTime,
                sample.endTime < QDateTime::currentMSecsSinceEpoch(), !sample.knownToSeller));
        awaitTask(_lines->saveOrUpdateLineGroup(group));
        // Read back from the service and not taken from the local group, so the tests press
        // connect with lines as the service hands them out.
        _stored = _lines->allLines();

        MainBinding::dependencies();
        _controller = MainController::to();
        // The connection service first: the user service listens to it from its creation on.
        _service = Registry::global().put<AccelerateService>(new AccelerateService(
            test_support::engineAtConfiguredSocket(), _platform.dataProtection, nullptr));
        Registry::global().put<UserService>(new UserService(nullptr));
        // Emptied and connected only now, so nothing signalled while the services were being
        // created is counted. The connections end with their senders when the registry is cleared,
        // so they do not pile up over the tests.
        _states.clear();
        connect(_service, &AccelerateService::connectStateChanged, this,
                [this] { _states.append(_service->connectState()); });
        _progress.clear();
        connect(_controller, &MainController::progressAnimationChanged, this,
                [this] { _progress.append(_controller->property("progressAnimation").toDouble()); });
        _log = std::make_unique<commons::CaptureLogOutput>();
    }

    void cleanup() {
        // The services go while the engine is still there; the other way round they could run into
        // a lost engine during teardown.
        Registry::global().clear();
        _engine.reset();
        // DialogUtil is a single instance that outlives the test. A dialog left open by a failed
        // test would make shownDialog() find two in the next one and return nothing.
        while (!DialogUtil::instance()->openDialogs().isEmpty())
            DialogUtil::closeTopmost();
        // The reasons are written before the check, because a failing QVERIFY leaves the function
        // at once and reports only its condition.
        for (const DemoFault& fault : _demo.unexpectedRequests())
            qWarning() << "refused:" << fault.reason;
        // Placed here so that it holds for every test: a request the demo did not accept fails the
        // test even if none of its own checks look at that path.
        QVERIFY(_demo.unexpectedRequests().isEmpty());
        _log.reset();
    }

    void cleanupTestCase() { Registry::global().clear(); }

    // One full connection from press to end, with each side compared before, during and after:
    // engine calls, start and stop reports, settings, clock, watch, exit IP, progress and log.
    void connectsAndDisconnects() {
        const Line losAngelesLine = line(losAngeles);
        // Taken before the press, as the lower bound for the start time the service will store.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        connectThrough(losAngelesLine);
        if (QTest::currentTestFailed())
            return;

        QCOMPARE(_states, (QList<State>{State::connecting, State::connected}));
        QCOMPARE(_service->currentLine(), std::optional<Line>(losAngelesLine));
        // Read by name, as QML does it. A renamed property would still compile, so only a lookup
        // like this one notices.
        QCOMPARE(_service->property("connectStateName").toString(), QStringLiteral("connected"));
        QVERIFY(_service->property("isConnected").toBool());
        QCOMPARE(_service->property("currentLine").value<Line>().ip, QStringLiteral("127.0.0.21"));

        // The engine got the configuration of this line, written before it was asked.
        const QList<FakeEngine::Call> starts = _engine->callsOf(QStringLiteral("startProxy"));
        QCOMPARE(starts.size(), 1);
        // The call's configuration is optional, so a call that arrived without one differs from a
        // call with an empty one and fails here as well.
        QCOMPARE(starts[0].config, std::optional<QByteArray>(QByteArray(kLosAngelesConfig)));
        // Octal mode: read and write for the owner and nothing for anyone else, because the file
        // holds the line's password in clear text.
        QCOMPARE(starts[0].configMode, std::optional<int>(0600));

        // One start report, whose answer is kept for the stop report.
        const QList<DemoRequest> startReports = requestsTo(QStringLiteral("/accelerate/start"));
        QCOMPARE(startReports.size(), 1);
        QCOMPARE(bodyOf(startReports[0]), (QJsonObject{{QStringLiteral("feature"), losAngelesLine.feature}}));
        // Read now because the disconnect empties the setting; the same object is compared with
        // the body of the stop report further down.
        const QJsonObject report = settings::accReportId().read();
        QVERIFY(report.value(QStringLiteral("accReportId")).toString().startsWith(QStringLiteral("acc-")));

        QVERIFY(settings::connectedTime().read() >= before);
        // Goes through the data protection again, so this checks the round trip: taking over a
        // connection after a restart needs the password as well as the feature.
        const std::optional<Line> lastLine =
            Line::fromJson(settings::lastConnectedLine(_platform.dataProtection).read());
        QVERIFY(lastLine);
        QCOMPARE(lastLine->feature, losAngelesLine.feature);
        QCOMPARE(lastLine->password, losAngelesLine.password);

        // While connected the exit is the line itself: no lookup goes to the API.
        QTRY_COMPARE(UserService::to()->ipAddress(), std::optional<QString>(QStringLiteral("127.0.0.21")));
        QVERIFY(requestsTo(QStringLiteral("/ip/getIpAddressAndRegion")).isEmpty());
        QCOMPARE(_controller->property("progressAnimation").toDouble(), 1.0);

        // The clock counts, and the watch asks for this tunnel by name.
        QTRY_VERIFY_WITH_TIMEOUT(_service->connectedSeconds() >= 2, kStepTimeoutMs);
        QCOMPARE(_service->property("connectedDuration").toLongLong(), _service->connectedSeconds());
        const QList<FakeEngine::Call> checks = _engine->callsOf(QStringLiteral("isRunning"));
        QVERIFY(!checks.isEmpty());
        // The same name as the first field of the `tun` entry in the configuration. If the two
        // differed, the watch would ask about a tunnel that was never started.
        QCOMPARE(checks[0].args.value(QStringLiteral("name")), QStringLiteral("VelmoProxy Manager"));

        disconnect();
        QCOMPARE(_states,
                 (QList<State>{State::connecting, State::connected, State::closing, State::disconnected}));
        // The whole list is compared, so a second start or stop would fail here as surely as a
        // missing one.
        QCOMPARE(engineCommands(), (QStringList{QStringLiteral("startProxy"), QStringLiteral("stopProxy")}));
        const QList<DemoRequest> stopReports = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stopReports.size(), 1);
        // The stop report sends back the object from the start's answer unchanged, and not just
        // its accReportId member.
        QCOMPARE(bodyOf(stopReports[0]), report);
        QCOMPARE(settings::accReportId().read(), QJsonObject());
        QCOMPARE(settings::connectedTime().read(), 0);
        QCOMPARE(_service->connectedSeconds(), 0);
        // Kept for good: only connectedTime marks a running connection.
        QCOMPARE(Line::fromJson(settings::lastConnectedLine(_platform.dataProtection).read())->feature,
                 losAngelesLine.feature);

        // After the disconnect the API decides the exit again.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/ip/getIpAddressAndRegion")).size(), 1,
                                  kStepTimeoutMs);
        QCOMPARE(_controller->property("progressAnimation").toDouble(), 0.0);
        // The log texts say, in this order: connecting, connected, closing normally, not
        // connected. They are UTF-8 literals, hence the conversion before the comparison.
        for (const char* text : {"[INFO] 连接中", "[INFO] 连接成功", "[INFO] 正常关闭中", "[INFO] 未连接"})
            QVERIFY2(logged(QString::fromUtf8(text)), text);
    }

    // Before the main page exists (and after it is gone) the stand-in answers: the connection runs
    // through without progress to draw or a line to refresh, and nothing aborts.
    void connectsWithoutAPage() {
        ConnectionPage::attach(nullptr);
        // Runs on every way out, also when a failed check returns early, so the teardown finds the
        // controller attached again as init() left it.
        const auto reattach = qScopeGuard([this] { ConnectionPage::attach(_controller); });
        const Line losAngelesLine = line(losAngeles);
        connectThrough(losAngelesLine);
        if (QTest::currentTestFailed())
            return;
        disconnect();
        QCOMPARE(_states,
                 (QList<State>{State::connecting, State::connected, State::closing, State::disconnected}));
        QCOMPARE(engineCommands(), (QStringList{QStringLiteral("startProxy"), QStringLiteral("stopProxy")}));
        // Neither progress nor the line refresh may find another way to the controller: no value
        // was signalled, and the list request, which the refresh would send, is missing.
        QVERIFY(_progress.isEmpty());
        QVERIFY(requestsTo(QStringLiteral("/ip/list")).isEmpty());
        // The exit is still looked up again: that goes by exitChanged, not through the page.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/ip/getIpAddressAndRegion")).size(), 1,
                                  kStepTimeoutMs);
    }

    void attemptsThatFailBeforeTheEngine_data() {
        QTest::addColumn<int>("sample"); // -1: no line
        QTest::addColumn<QString>("toast");
        QTest::newRow("no line") << -1 << "Please select the line first";
        QTest::newRow("expired line") << int(london) << "This line has expired, please select again";
    }

    // Covers the checks made before the engine is asked to start. Waiting for three states, and
    // not just for `disconnected`, makes sure that `failed` was passed on the way.
    void attemptsThatFailBeforeTheEngine() {
        QFETCH(int, sample);
        QFETCH(QString, toast);
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        // -1 is no SampleLine, so it is sorted out before the cast and becomes a press without a
        // line.
        _service->toggleConnection(sample < 0 ? std::nullopt : std::optional<Line>(line(SampleLine(sample))));
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 3, kStepTimeoutMs);
        QCOMPARE(_states, (QList<State>{State::connecting, State::failed, State::disconnected}));

        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), toast);
        QCOMPARE(toasts[0][1].value<ToastType>(), ToastType::warn);
        // The engine is stopped anyway; nothing is reported.
        QCOMPARE(engineCommands(), QStringList{QStringLiteral("stopProxy")});
        QVERIFY(requestsTo(QStringLiteral("/accelerate/start")).isEmpty());
        QVERIFY(logged(QStringLiteral("[INFO] 连接失败")));
        // The progress went to 0.68 and, once disconnected, back to 0.
        QTRY_COMPARE_WITH_TIMEOUT(_controller->property("progressAnimation").toDouble(), 0.0, kStepTimeoutMs);
        // Must come before the next line: for an empty list max_element returns the end, which may
        // not be dereferenced.
        QVERIFY(!_progress.isEmpty());
        // Taken from the record, since the property is back at 0 by now. A peak of 1.0 would mean
        // that the connected stretch of the animation had run for a failed attempt.
        QCOMPARE(*std::max_element(_progress.begin(), _progress.end()), 0.68);
        QCOMPARE(settings::connectedTime().read(), 0);
    }

    // The key file comes back from a backup with mode 0644, which the key reader refuses: for a while
    // the lines load without their passwords, and what the client writes meanwhile must not cost them.
    void aPasswordThatCannotBeReadForAWhileIsKeptAndUsedAgain() {
        const QString keyFile = SodiumDataProtection().keyFilePath();
        QVERIFY(QFile::exists(keyFile));
        constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
        // The key file is not among the files init() deletes, so a mode left open by a failed
        // check would let the following tests load their lines without passwords too.
        const auto restoreKey = qScopeGuard([&] { QFile::setPermissions(keyFile, ownerOnly); });
        // Owner read and write plus read for group and others: 0600 and 0044 give the 0644 of the
        // restored backup.
        QVERIFY(QFile::setPermissions(keyFile, ownerOnly | QFile::ReadGroup | QFile::ReadOther));
        // Lines already in memory still have their passwords; only a service that loads them
        // afresh meets the refused key.
        reopenLineService();
        const Line locked = line(losAngeles);
        // The password comes back empty while the line itself is still there, so the list stays
        // usable. Saving such a line must not be taken as a wish to clear the stored password.
        QCOMPARE(locked.password, QString());

        // A latency result, an auto-saving info refresh and a rename of the group write the lines.
        Line measured = locked;
        // This value is looked for again at the end of the test, to show that a write made while
        // the key was refused is itself not lost.
        measured.delay = 42;
        awaitTask(_lines->updateLines({measured}));
        QList<Line> everyLine = _lines->uniqueLines();
        QVERIFY(awaitTask(_controller->refreshLinesInfo(everyLine)));
        // The call hands back nothing to await, so the changed name in the line service is the
        // sign that the rename is through.
        LineGroupActions().renameGroup(locked.groupIdOrNull(), QStringLiteral("Office"));
        QTRY_COMPARE_WITH_TIMEOUT(_lines->lineGroups().first().name(), QStringLiteral("Office"),
                                  kStepTimeoutMs);

        // The line as the list now shows it, as the user would pick it.
        _stored = _lines->allLines();
        const Line shown = line(losAngeles);
        QCOMPARE(shown.password, QString());

        // Connecting meanwhile says why, and no engine is started with an empty password.
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        // This attempt fails before the engine is asked to start, like an expired line: the only
        // command is the stop of the common failure path, and no start is reported.
        _service->toggleConnection(shown);
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 3, kStepTimeoutMs);
        QCOMPARE(_states, (QList<State>{State::connecting, State::failed, State::disconnected}));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(),
                 QStringLiteral("The saved password is locked: its key file cannot be used"));
        QCOMPARE(toasts[0][1].value<ToastType>(), ToastType::warn);
        QCOMPARE(engineCommands(), QStringList{QStringLiteral("stopProxy")});
        QVERIFY(requestsTo(QStringLiteral("/accelerate/start")).isEmpty());
        QVERIFY(!_log->lines().filter(QStringLiteral("is open to other users")).isEmpty());

        // Once the key is private again, the line shown since it was locked connects with its
        // password...
        QVERIFY(QFile::setPermissions(keyFile, ownerOnly));
        _states.clear();
        // `shown` still carries its empty password. The service has to fetch the real one from the
        // store when it connects; it cannot use the line as it was passed in.
        connectThrough(shown);
        if (QTest::currentTestFailed())
            return;
        const QList<FakeEngine::Call> starts = _engine->callsOf(QStringLiteral("startProxy"));
        // One start in the whole test, so the locked attempt before did not reach the engine with
        // a start of its own.
        QCOMPARE(starts.size(), 1);
        // The expected text contains the password, so this comparison is what proves that it was
        // read again.
        QCOMPARE(starts[0].config, std::optional<QByteArray>(QByteArray(kLosAngelesConfig)));
        disconnect();

        // ...and every line loads with its password again, with what was written meanwhile.
        reopenLineService();
        // As many lines as the demo has: the writes made while the key was refused neither dropped
        // a line nor stored one twice.
        QCOMPARE(_stored.size(), _demo.lines().size());
        for (const DemoLine& sample : _demo.lines()) {
            const auto stored = std::find_if(_stored.begin(), _stored.end(), [&](const Line& line) {
                return line.feature == sample.feature;
            });
            QVERIFY(stored != _stored.end());
            QCOMPARE(stored->password, sample.unit.password);
            QCOMPARE(stored->group->name, QStringLiteral("Office"));
        }
        QCOMPARE(line(losAngeles).delay, std::optional<qint64>(42));
    }

    // Every way a start can fail ends disconnected, and the user is told what happened.
    void anEngineThatDoesNotStartEndsDisconnected_data() {
        QTest::addColumn<int>("failure"); // -1: the engine socket is absent, else an Answer::Kind
        QTest::addColumn<QJsonValue>("answer");
        QTest::addColumn<QStringList>("errors"); // error log lines expected to begin so
        QTest::addColumn<QString>("toast");
        // In this row and the next the engine did reply, so nothing is logged as an error. The
        // answer's own text goes into the toast; only "OK" would have meant a started tunnel.
        QTest::newRow("other answer") << int(FakeEngine::Answer::Kind::reply) << QJsonValue("BUSY")
                                      << QStringList() << "The connection could not be started: BUSY";
        // A null value is a complete reply without content. It gets its own wording, apart from
        // the row where the connection is closed before a reply.
        QTest::newRow("no answer")
            << int(FakeEngine::Answer::Kind::reply) << QJsonValue() << QStringList()
            << "The connection could not be started: the connection engine gave no answer";
        QTest::newRow("the call fails")
            << int(FakeEngine::Answer::Kind::error) << QJsonValue()
            << QStringList{QStringLiteral(
                   "[ERROR] The tunnel cannot be started: The engine failed startProxy: no adapter")}
            << "The connection could not be started: the connection engine refused the request";
        QTest::newRow("the engine hangs up")
            << int(FakeEngine::Answer::Kind::hangUp) << QJsonValue()
            << QStringList{QStringLiteral(
                   "[ERROR] The tunnel cannot be started: The engine closed the connection")}
            << "The connection could not be started: the connection engine closed the connection";
        // The three calls fail one after the other: start, stop, check. The list is in that order
        // because the test compares the log lines by position.
        QTest::newRow("no engine socket")
            << -1 << QJsonValue()
            << QStringList{QStringLiteral("[ERROR] The tunnel cannot be started: The engine at"),
                           QStringLiteral("[ERROR] The tunnel cannot be stopped: The engine at"),
                           // After a failed stop the engine is asked whether the tunnel still runs.
                           QStringLiteral("[ERROR] The tunnel cannot be checked: The engine at")}
            << "The connection engine is not running";
    }

    void anEngineThatDoesNotStartEndsDisconnected() {
        QFETCH(int, failure);
        QFETCH(QJsonValue, answer);
        QFETCH(QStringList, errors);
        QFETCH(QString, toast);
        // The answer has to be scripted before the press. "no adapter" is given for each kind but
        // belongs to the error row, where it is expected in the log while the toast only says that
        // the engine refused.
        if (failure < 0)
            _engine->stopListening();
        else
            _engine->script(QStringLiteral("startProxy"),
                            {FakeEngine::Answer{FakeEngine::Answer::Kind(failure), answer,
                                                QStringLiteral("no adapter"), 0}});
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        _service->toggleConnection(line(losAngeles));
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 3, kStepTimeoutMs);
        QCOMPARE(_states, (QList<State>{State::connecting, State::failed, State::disconnected}));
        QVERIFY(requestsTo(QStringLiteral("/accelerate/start")).isEmpty());
        QCOMPARE(settings::accReportId().read(), QJsonObject());
        // Without a socket no call reaches the fake, so its list would say nothing about what was
        // tried; the three log lines show it in that row.
        if (failure >= 0)
            QCOMPARE(engineCommands(),
                     (QStringList{QStringLiteral("startProxy"), QStringLiteral("stopProxy")}));
        const QStringList errorLines =
            _log->lines().filter(QRegularExpression(QStringLiteral("^\\[ERROR\\]")));
        // Checked before the loop, which indexes both lists with the same counter. The joined
        // lines are printed on failure, so an unexpected error can be read directly.
        QVERIFY2(errorLines.size() == errors.size(), qPrintable(errorLines.join('\n')));
        for (int i = 0; i < errors.size(); ++i)
            QVERIFY2(errorLines[i].startsWith(errors[i]), qPrintable(errorLines[i]));
        // One warning, and nothing more from the stop that follows.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(), toast);
        QCOMPARE(toasts[0][1].value<ToastType>(), ToastType::warn);
        // The line's password never reaches the log.
        QVERIFY(!_log->lines().join('\n').contains(line(losAngeles).password));
    }

    void reauthorisation_data() {
        QTest::addColumn<bool>("reauthorise");
        QTest::newRow("Reauthorization, then OK") << true;
        QTest::newRow("Cancel") << false;
    }

    void reauthorisation() {
        QFETCH(bool, reauthorise);
        // A single answer is scripted, so it serves the first start only. The start after the
        // confirmation gets the fake's usual answer, with which the connection comes up.
        _engine->script(QStringLiteral("startProxy"),
                        {FakeEngine::Answer::of(QStringLiteral("UNAUTHORIZED"))});
        _service->toggleConnection(line(losAngeles));
        QTRY_VERIFY_WITH_TIMEOUT(shownDialog().has_value(), kStepTimeoutMs);
        const ShownDialog dialog = *shownDialog();
        QCOMPARE(dialog.message, QStringLiteral("Unauthorized VPN, unable to connect"));
        QCOMPARE(dialog.confirmText, QStringLiteral("Reauthorization"));
        QCOMPARE(dialog.cancelText, QStringLiteral("Cancel"));
        // The attempt waits for the user.
        QTest::qWait(200);
        // An open dialog is neither a failure nor a new try: the state is unchanged and no further
        // command went out in the meantime.
        QCOMPARE(_service->connectState(), State::connecting);
        QCOMPARE(engineCommands(), QStringList{QStringLiteral("startProxy")});

        if (reauthorise) {
            // The second start belongs to the same attempt, so `connecting` appears once in the
            // states although startProxy was called twice, and only the start that succeeded is
            // reported.
            DialogUtil::instance()->pressConfirm(dialog.id);
            QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::connected, kStepTimeoutMs);
            QCOMPARE(_states, (QList<State>{State::connecting, State::connected}));
            QCOMPARE(engineCommands(),
                     (QStringList{QStringLiteral("startProxy"), QStringLiteral("startProxy")}));
            QCOMPARE(requestsTo(QStringLiteral("/accelerate/start")).size(), 1);
        } else {
            // Cancelling takes the common failure path: `failed`, one stop at the engine, and no
            // start report because no connection came up.
            DialogUtil::instance()->pressCancel(dialog.id);
            QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
            QCOMPARE(_states, (QList<State>{State::connecting, State::failed, State::disconnected}));
            QCOMPARE(engineCommands(),
                     (QStringList{QStringLiteral("startProxy"), QStringLiteral("stopProxy")}));
            QVERIFY(requestsTo(QStringLiteral("/accelerate/start")).isEmpty());
        }
        QVERIFY(DialogUtil::instance()->openDialogs().isEmpty());
    }

    void switchingLines() {
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        // Kept because the second start overwrites the setting; the stop report in the middle of
        // the switch must still carry this first object.
        const QJsonObject firstReport = settings::accReportId().read();
        // Drops the two states of the first connection, so the wait for four below counts the
        // switch alone.
        _states.clear();

        _service->switchLine(line(tokyo));
        // A switch is a complete disconnect followed by a complete connect, so it gets the time of
        // two steps.
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 4, 2 * kStepTimeoutMs);
        QCOMPARE(_states,
                 (QList<State>{State::closing, State::disconnected, State::connecting, State::connected}));
        QCOMPARE(_service->currentLine(), std::optional<Line>(line(tokyo)));
        // The disconnect in between set the start time back to 0, so a value here belongs to the
        // new connection, and its connected step has run before the checks below.
        QTRY_VERIFY_WITH_TIMEOUT(settings::connectedTime().read() != 0, kStepTimeoutMs);

        QCOMPARE(engineCommands(), (QStringList{QStringLiteral("startProxy"), QStringLiteral("stopProxy"),
                                                QStringLiteral("startProxy")}));
        // Index 1 is the second start. The line must hold the new line's address, port and login,
        // with nothing left of the first one.
        QVERIFY(_engine->callsOf(QStringLiteral("startProxy"))[1].config->contains(
            "Socks = socks,127.0.0.24,10804,username = vp_jp_tyo04,password = Bn6sD1vy,udp-over-tcp = "
            "false\n"));
        const QList<DemoRequest> starts = requestsTo(QStringLiteral("/accelerate/start"));
        QCOMPARE(starts.size(), 2);
        QCOMPARE(bodyOf(starts[1]), (QJsonObject{{QStringLiteral("feature"), line(tokyo).feature}}));
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), firstReport);
        // The second start was given a report of its own; finding the first one here would end the
        // wrong connection at the next stop.
        QVERIFY(settings::accReportId().read() != firstReport);
        QCOMPARE(Line::fromJson(settings::lastConnectedLine(_platform.dataProtection).read())->feature,
                 line(tokyo).feature);
        // The disconnected step in between ran, and was overtaken before it looked up the exit IP.
        QCOMPARE(_log->lines().count(QStringLiteral("[INFO] 未连接")), 1);
        // If the lookup of the step in between had gone out, its answer could arrive after the new
        // connection is up and replace the line's IP with the one from outside the tunnel.
        QVERIFY(requestsTo(QStringLiteral("/ip/getIpAddressAndRegion")).isEmpty());
        QCOMPARE(UserService::to()->ipAddress(), std::optional<QString>(QStringLiteral("127.0.0.24")));
    }

    void aSwitchOutsideConnectedDoesNothing() {
        _service->switchLine(line(tokyo));
        // The same call with the line wrapped in a QVariant, the form in which QML passes values,
        // has to be ignored as well.
        QVariant asQml = QVariant::fromValue(line(tokyo));
        _service->switchLine(asQml);
        // Gives work that was only queued by the two calls the time to show itself before the
        // lists are checked.
        QTest::qWait(100);
        QVERIFY(_states.isEmpty());
        // Looks at all calls and not at engineCommands(), so even a running check would fail the
        // test.
        QVERIFY(_engine->calls().isEmpty());
    }

    // Presses and switches during `connecting` and `closing` must be dropped, not queued for
    // later. Each is tried right after the press or while the engine is still busy with the call.
    void pressingAgainWhileBusyChangesNothing() {
        // The 300 ms delays keep both engine calls open long enough for the presses below to land
        // in the middle of them.
        _engine->script(QStringLiteral("startProxy"), {FakeEngine::Answer::of(QStringLiteral("OK"), 300)});
        _engine->script(QStringLiteral("stopProxy"), {FakeEngine::Answer::of(QJsonValue(), 300)});
        const Line losAngelesLine = line(losAngeles);
        _service->toggleConnection(QVariant::fromValue(losAngelesLine));
        // No event loop turn lies between the two presses, so the first must have left
        // `disconnected` before it returned; otherwise a second attempt would begin here.
        _service->toggleConnection(line(tokyo));
        QCOMPARE(_service->connectState(), State::connecting);
        QTRY_VERIFY_WITH_TIMEOUT(_engine->methods().contains(QStringLiteral("startProxy")), kStepTimeoutMs);
        _service->toggleConnection(line(tokyo));
        _service->switchLine(line(tokyo));
        QCOMPARE(_service->connectState(), State::connecting);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::connected, kStepTimeoutMs);
        QCOMPARE(_service->currentLine(), std::optional<Line>(losAngelesLine));

        _service->toggleConnection(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(_engine->methods().contains(QStringLiteral("stopProxy")), kStepTimeoutMs);
        _service->toggleConnection(line(tokyo));
        _service->switchLine(line(tokyo));
        QCOMPARE(_service->connectState(), State::closing);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
        // A press that was kept for later would start its attempt only after `disconnected`, so
        // some time has to pass before the lists are compared.
        QTest::qWait(200);

        QCOMPARE(_states,
                 (QList<State>{State::connecting, State::connected, State::closing, State::disconnected}));
        QCOMPARE(engineCommands(), (QStringList{QStringLiteral("startProxy"), QStringLiteral("stopProxy")}));
        QCOMPARE(_engine->callsOf(QStringLiteral("startProxy"))[0].config,
                 std::optional<QByteArray>(kLosAngelesConfig));
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/start")).size(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/stop")).size(), 1);
    }

    void aDisconnectDuringTheLastStretchOfProgressStopsTheConnectedStep() {
        // Noted as it happens: the disconnect sets the start time back to 0, so reading the
        // setting at the end could not tell whether it had been written in between.
        bool startTimeStored = false;
        // Context for both connections below. It is declared after the flag and so destroyed
        // before it, which cuts the connections before the captured local is gone.
        QObject watching;
        connect(&SettingsStore::global(), &SettingsStore::changed, &watching, [&](const QString& key) {
            if (key == settings::connectedTime().key() && settings::connectedTime().read() != 0)
                startTimeStored = true;
        });
        // As soon as the state is `connected`, while the progress still runs from 0.68 to 1.
        connect(
            _service, &AccelerateService::connectStateChanged, &watching,
            [this] {
                // Because of the queued connection this runs after the service has finished
                // signalling, not in the middle of its own state change. The state is read again
                // here, so the press happens only while it is still `connected`.
                if (_service->connectState() == State::connected)
                    _service->toggleConnection(std::nullopt);
            },
            Qt::QueuedConnection);

        _service->toggleConnection(line(losAngeles));
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 4, 2 * kStepTimeoutMs);
        QCOMPARE(_states,
                 (QList<State>{State::connecting, State::connected, State::closing, State::disconnected}));
        // Give a running clock or watch the time to show itself.
        QTest::qWait(2500);

        // The connected step waits for the progress to end. When it finds the connection already
        // ended, none of its work may happen: no start time, no last line, no clock, no watch.
        QVERIFY(!startTimeStored);
        QCOMPARE(settings::lastConnectedLine(_platform.dataProtection).read(), QJsonObject());
        QCOMPARE(_service->connectedSeconds(), 0);
        QVERIFY(!_engine->methods().contains(QStringLiteral("isRunning")));
        // The animation was cut off on its way from 0.68, so the full value was never signalled.
        QVERIFY(_progress.count(1.0) == 0);
        // The connection did come up and is reported as ended.
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/start")).size(), 1);
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/stop")).size(), 1);
        QCOMPARE(settings::accReportId().read(), QJsonObject());
    }

    void theWatchCatchesATunnelThatWentAway() {
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        // Read before the tunnel is lost, since the end of the connection empties the setting.
        const QJsonObject report = settings::accReportId().read();
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        // Changes only what the fake answers about its tunnel; the service is not told and has to
        // find out by its next check.
        _engine->setTunnelUp(false);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::closing, 2500);
        // The log text says that the check found the VPN disconnected.
        QVERIFY(logged(QStringLiteral("[INFO] 监测VPN断开")));
        // The user did not ask for the disconnect, so they are told why it happened.
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(),
                 QStringLiteral("The connection was lost: the tunnel is no longer running"));
        QCOMPARE(toasts[0][1].value<ToastType>(), ToastType::warn);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
        // The same states as for a disconnect by the user, without a pass through `failed`.
        QCOMPARE(_states,
                 (QList<State>{State::connecting, State::connected, State::closing, State::disconnected}));
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), report);
        // The watch stopped with the connection.
        const qsizetype checks = _engine->callsOf(QStringLiteral("isRunning")).size();
        QTest::qWait(2500);
        QCOMPARE(_engine->callsOf(QStringLiteral("isRunning")).size(), checks);
    }

    // The engine's stop releases its network lock, so with the lock chosen only the user's own end of
    // the connection may send it; every other way out of a connection leaves the lock holding.
    void onlyTheUsersEndReleasesTheLock_data() {
        // The rows pair up so that lockedAfter is the opposite of stopSent: a stop that reaches
        // the engine takes the lock with it. With the lock chosen, only "disconnect" sends one;
        // without it, the stop is sent for each end.
        QTest::addColumn<bool>("lockChosen");
        QTest::addColumn<QString>("end");
        QTest::addColumn<bool>("stopSent");
        QTest::addColumn<bool>("lockedAfter");
        QTest::newRow("locked, the user disconnects") << true << "disconnect" << true << false;
        QTest::newRow("locked, the tunnel is lost") << true << "lost" << false << true;
        QTest::newRow("locked, the start fails") << true << "failed start" << false << true;
        // With the lock on, the new line is started without a stop in between, so there is no
        // moment at which traffic could leave outside the tunnel.
        QTest::newRow("locked, a line switch") << true << "switch" << false << true;
        QTest::newRow("not locked, the tunnel is lost") << false << "lost" << true << false;
        QTest::newRow("not locked, the start fails") << false << "failed start" << true << false;
        QTest::newRow("not locked, a line switch") << false << "switch" << true << false;
    }

    void onlyTheUsersEndReleasesTheLock() {
        QFETCH(bool, lockChosen);
        QFETCH(QString, end);
        QFETCH(bool, stopSent);
        QFETCH(bool, lockedAfter);
        // Written before the connection starts, because the engine learns of both settings from
        // the configuration of the start call.
        settings::networkLock().write(lockChosen);
        settings::allowLan().write(true);

        if (end == QLatin1String("failed start")) {
            _engine->script(QStringLiteral("startProxy"), {FakeEngine::Answer::of(QStringLiteral("ERROR"))});
            _service->toggleConnection(line(losAngeles));
            QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 3, kStepTimeoutMs);
        } else {
            connectThrough(line(losAngeles));
            if (QTest::currentTestFailed())
                return;
            // The lock follows the setting once the tunnel is up, which makes lockedAfter below a
            // real change or a real stay.
            QCOMPARE(_engine->isNetworkLocked(), lockChosen);
            _states.clear();
            if (end == QLatin1String("disconnect")) {
                disconnect();
            } else if (end == QLatin1String("lost")) {
                _engine->setTunnelUp(false);
                QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::closing, 2500);
                QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
            } else {
                _service->switchLine(line(tokyo));
                // Four states even with the lock on: the screens see the same switch, and only the
                // command to the engine is left out.
                QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 4, 2 * kStepTimeoutMs);
                QCOMPARE(_service->connectState(), State::connected);
                QCOMPARE(_engine->isTunnelUp(), true);
            }
        }
        const QByteArray config = *_engine->callsOf(QStringLiteral("startProxy")).first().config;
        // The line breaks at both ends pin complete lines in this order. In the row without the
        // lock the two values differ, so mixed-up settings would be noticed.
        QVERIFY(config.contains(lockChosen ? "\nnetwork-lock = true\nallow-lan = true\n"
                                           : "\nnetwork-lock = false\nallow-lan = true\n"));
        // Only whether a stop was sent is compared; how many is left to the other tests.
        QCOMPARE(!_engine->callsOf(QStringLiteral("stopProxy")).isEmpty(), stopSent);
        QCOMPARE(_engine->isNetworkLocked(), lockedAfter);
        // What the main page shows comes from the engine's own word once the connection has ended.
        if (end != QLatin1String("switch"))
            QTRY_COMPARE_WITH_TIMEOUT(_service->isNetworkLocked(), lockedAfter, kStepTimeoutMs);
        // The end of the connection is the same either way: the stop report went, the clock is reset.
        if (end != QLatin1String("switch") && end != QLatin1String("failed start")) {
            // Left out for a switch, which ends connected with a new start time, and for a failed
            // start, which has no connection to report.
            QCOMPARE(settings::connectedTime().read(), 0);
            QCOMPARE(requestsTo(QStringLiteral("/accelerate/stop")).size(), 1);
        }
    }

    void anEngineThatGoesAwayWhileConnectedEndsDisconnected() {
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        // Listening stops before the open connections are dropped, so that the client cannot
        // connect again between the two.
        _engine->stopListening();
        _engine->dropConnections();
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::closing, 2500);
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(),
                 QStringLiteral("The connection was lost: the connection engine is not running"));
        // Once by the watch, once after the failed stop: an engine that cannot be asked holds no tunnel.
        QCOMPARE(_log->lines().filter(QStringLiteral("[ERROR] The tunnel cannot be checked")).size(), 2);
        QVERIFY(_log->lines().filter(QStringLiteral("[ERROR] The tunnel cannot be stopped")).size() == 1);
        // The report goes to the API and not to the engine, so it is sent although the engine's
        // own stop failed.
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/stop")).size(), 1);
        QCOMPARE(settings::connectedTime().read(), 0);
    }

    // A stop that the engine refuses, or that ends without an answer, may leave the tunnel carrying the
    // machine's traffic. If the engine says it still runs, the user is told and the state stays true to
    // it: connected, with its start time and its stop report kept for the next disconnect.
    void aFailedStopWithTheTunnelStillUpKeepsTheConnection_data() {
        QTest::addColumn<bool>("hangsUp"); // else the engine answers with an error
        QTest::addColumn<bool>("tunnelStaysUp");
        QTest::newRow("refused, tunnel still up") << false << true;
        QTest::newRow("no answer, tunnel still up") << true << true;
        // The refusal alone does not decide. Here the engine says afterwards that nothing runs, so
        // this ends as an ordinary disconnect without a toast.
        QTest::newRow("refused, tunnel gone") << false << false;
    }

    void aFailedStopWithTheTunnelStillUpKeepsTheConnection() {
        QFETCH(bool, hangsUp);
        QFETCH(bool, tunnelStaysUp);
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        // Both values must be found unchanged after the failed stop: a new start time would set
        // the user's clock back, and a lost report would leave the connection without an end at
        // the API.
        const qint64 startedAt = settings::connectedTime().read();
        const QJsonObject report = settings::accReportId().read();
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        // One scripted answer again: the first stop fails, and the disconnect at the end of the
        // test gets the fake's usual answer and succeeds.
        _engine->script(QStringLiteral("stopProxy"),
                        {hangsUp ? FakeEngine::Answer::hangUp() : FakeEngine::Answer::failure("busy")});
        // The press follows at once, so the watch has no turn in which it could notice the loss
        // first and end the connection its own way.
        if (!tunnelStaysUp)
            _engine->setTunnelUp(false);
        _service->toggleConnection(std::nullopt);
        QCOMPARE(_service->connectState(), State::closing);

        if (!tunnelStaysUp) {
            QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
            QCOMPARE(toasts.size(), 0);
            QCOMPARE(settings::connectedTime().read(), 0);
            QCOMPARE(requestsTo(QStringLiteral("/accelerate/stop")).size(), 1);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 4, kStepTimeoutMs);
        QCOMPARE(_states,
                 (QList<State>{State::connecting, State::connected, State::closing, State::connected}));
        QCOMPARE(toasts.size(), 1);
        QCOMPARE(toasts[0][0].toString(),
                 QStringLiteral("The connection could not be ended: the tunnel is still running"));
        QCOMPARE(toasts[0][1].value<ToastType>(), ToastType::warn);
        QCOMPARE(settings::connectedTime().read(), startedAt);
        QCOMPARE(settings::accReportId().read(), report);
        // A stop report at this point would declare a connection ended that is still carrying
        // traffic.
        QVERIFY(requestsTo(QStringLiteral("/accelerate/stop")).isEmpty());
        QVERIFY(logged(QStringLiteral("[ERROR] The tunnel still runs after a failed stop")));
        // Connected as before: the clock counts on from the first start, and the watch runs.
        QTRY_COMPARE_WITH_TIMEOUT(_controller->property("progressAnimation").toDouble(), 1.0, kStepTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_service->connectedSeconds() >= 2, kStepTimeoutMs);
        // The count so far includes checks from before the failed stop, so only a further one
        // shows that the watch is running again.
        const qsizetype checks = _engine->callsOf(QStringLiteral("isRunning")).size();
        QTRY_VERIFY_WITH_TIMEOUT(_engine->callsOf(QStringLiteral("isRunning")).size() > checks, 3000);

        // The next disconnect ends it, with the report the start left.
        disconnect();
        QCOMPARE(settings::connectedTime().read(), 0);
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), report);
        QVERIFY(!_engine->isTunnelUp());
    }

    // A line switch whose stop fails keeps the running line: a second tunnel is never started.
    void aSwitchWhoseStopFailsKeepsTheRunningLine() {
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        _engine->script(QStringLiteral("stopProxy"), {FakeEngine::Answer::failure("busy")});
        _service->switchLine(line(tokyo));
        QTRY_COMPARE_WITH_TIMEOUT(_states.size(), 4, kStepTimeoutMs);
        QCOMPARE(_states.last(), State::connected);
        // Time for a start of the second line to show itself, in case the switch went on after its
        // failed stop.
        QTest::qWait(1000);
        QCOMPARE(_states.size(), 4);
        QCOMPARE(_service->currentLine()->feature, line(losAngeles).feature);
        QCOMPARE(_engine->callsOf(QStringLiteral("startProxy")).size(), 1);
    }

    // Prepares the settings and the engine as a client that went away during a connection leaves
    // them, then checks that resuming picks the connection up without starting or reporting it
    // anew.
    void aRestartTakesOverTheRunningTunnel() {
        const Line losAngelesLine = line(losAngeles);
        const QJsonObject report = genuineReport(losAngelesLine);
        QVERIFY(!report.isEmpty());
        settings::accReportId().write(report);
        // 65 s in the past, in milliseconds. The clock must therefore read at least 65 directly
        // after resuming and can reach 66 only by ticking on.
        const qint64 startedAt = QDateTime::currentMSecsSinceEpoch() - 65'000;
        settings::connectedTime().write(startedAt);
        settings::lastConnectedLine(_platform.dataProtection).write(losAngelesLine.toJson());
        // The tunnel runs without any startProxy call in this test, so a start found in the list
        // later would be the service's own.
        _engine->setTunnelUp(true);

        awaitTask(_service->resumeVpnConnectionState());
        QCOMPARE(_service->connectState(), State::connected);
        QVERIFY(_service->connectedSeconds() >= 65);
        QCOMPARE(_service->currentLine(), std::optional<Line>(losAngelesLine));
        // Compared on its own because the equality of lines does not vouch for each member; the
        // password is needed if this line is connected again.
        QCOMPARE(_service->currentLine()->password, losAngelesLine.password);
        QCOMPARE(_controller->selectedLine(), std::optional<Line>(losAngelesLine));

        // The connected step keeps the first start's time and runs the clock on from it.
        QTRY_COMPARE_WITH_TIMEOUT(_controller->property("progressAnimation").toDouble(), 1.0, kStepTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(_service->connectedSeconds() >= 66, kStepTimeoutMs);
        // Unchanged to the millisecond: the connected step must not write the time of the takeover
        // over the time of the start.
        QCOMPARE(settings::connectedTime().read(), startedAt);
        QVERIFY(!_engine->methods().contains(QStringLiteral("startProxy")));
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/start")).size(), 1); // the earlier run's

        disconnect();
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), report);
        QCOMPARE(settings::accReportId().read(), QJsonObject());
    }

    void aRestartWithoutARunningTunnel_data() {
        QTest::addColumn<qint64>("connectedTime");
        QTest::addColumn<bool>("tunnelUp");
        QTest::addColumn<bool>("engineThere");
        QTest::addColumn<QStringList>("asked");
        // The tunnel is up here, yet the engine is not asked: without a stored start time there is
        // no connection of this client to take over.
        QTest::newRow("no connection was running") << qint64(0) << true << true << QStringList();
        QTest::newRow("the tunnel stopped meanwhile")
            << qint64(1'700'000'000'000) << false << true << QStringList{QStringLiteral("isRunning")};
        // The question cannot reach the engine, so the expected list is empty; the attempt shows
        // in the error log, which the test checks for this row.
        QTest::newRow("the engine cannot be asked")
            << qint64(1'700'000'000'000) << true << false << QStringList();
    }

    void aRestartWithoutARunningTunnel() {
        QFETCH(qint64, connectedTime);
        QFETCH(bool, tunnelUp);
        QFETCH(bool, engineThere);
        QFETCH(QStringList, asked);
        const QJsonObject report = genuineReport(line(losAngeles));
        settings::accReportId().write(report);
        settings::connectedTime().write(connectedTime);
        settings::lastConnectedLine(_platform.dataProtection).write(line(losAngeles).toJson());
        _engine->setTunnelUp(tunnelUp);
        if (!engineThere)
            _engine->stopListening();

        awaitTask(_service->resumeVpnConnectionState());
        QTest::qWait(200);
        QVERIFY(_states.isEmpty());
        // Taken from methods() because the running check, which engineCommands() leaves out, is
        // the very thing this column is about.
        QCOMPARE(_engine->methods(), asked);
        // Left as they were until the next attempt: the old report is not sent at start.
        QCOMPARE(settings::connectedTime().read(), connectedTime);
        QCOMPARE(settings::accReportId().read(), report);
        QVERIFY(requestsTo(QStringLiteral("/accelerate/stop")).isEmpty());
        QVERIFY(!_controller->selectedLine());
        if (!engineThere)
            QVERIFY(!_log->lines().filter(QStringLiteral("[ERROR] The tunnel cannot be checked")).isEmpty());
    }

    // The failure path sends whatever report is stored, even one from an earlier run. The expired
    // london line fails before the start, so the attempt adds no report of its own and the old one
    // must be what arrives.
    void aStaleReportIsSentByTheNextFailedAttempt() {
        const QJsonObject report = genuineReport(line(losAngeles));
        settings::accReportId().write(report);
        _service->toggleConnection(line(london));
        QTRY_COMPARE_WITH_TIMEOUT(_service->connectState(), State::disconnected, kStepTimeoutMs);
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), report);
        QCOMPARE(settings::accReportId().read(), QJsonObject());
    }

    void aRestartStopsATunnelWhoseLineCannotBeRead_data() {
        QTest::addColumn<QJsonObject>("stored");
        QTest::newRow("never written") << QJsonObject();
        // Starts from a line that can be read and spoils a single member, so this row fails on the
        // member's type and not because the object is empty.
        QJsonObject withoutAddress = Line().toJson();
        withoutAddress.insert(QStringLiteral("address"), QJsonValue::Null);
        QTest::newRow("a member of the wrong type") << withoutAddress;
    }

    // Without a readable line the connection cannot be shown or continued, so resuming ends it:
    // the tunnel is stopped, the stored report is sent and the start time is cleared.
    void aRestartStopsATunnelWhoseLineCannotBeRead() {
        QFETCH(QJsonObject, stored);
        const QJsonObject report = genuineReport(line(losAngeles));
        settings::accReportId().write(report);
        // Any start time other than 0 would do; it is what makes the service ask the engine at
        // all.
        settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch() - 10'000);
        settings::lastConnectedLine(_platform.dataProtection).write(stored);
        _engine->setTunnelUp(true);

        awaitTask(_service->resumeVpnConnectionState());
        // The service goes on showing `disconnected` throughout, so no state is signalled although
        // a tunnel was stopped.
        QVERIFY(_states.isEmpty());
        QCOMPARE(_engine->methods(), (QStringList{QStringLiteral("isRunning"), QStringLiteral("stopProxy")}));
        QVERIFY(!_engine->isTunnelUp());
        QCOMPARE(settings::connectedTime().read(), 0);
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), report);
        QCOMPARE(settings::accReportId().read(), QJsonObject());
        QVERIFY(!_log->lines()
                     .filter(QStringLiteral("[ERROR] The running tunnel's line cannot be read"))
                     .isEmpty());
        // The exit IP without the tunnel.
        QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/ip/getIpAddressAndRegion")).size(), 1,
                                  kStepTimeoutMs);
    }

    void aStartReportWithoutUsableDataKeepsTheConnection_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("toasted");
        // The first two rows are requests that failed, which the user is told. In the last two an
        // answer arrived that holds no report; that is only logged.
        QTest::newRow("HTTP 500") << int(DemoMode::httpError) << true;
        QTest::newRow("envelope code 401") << int(DemoMode::envelopeUnauthorized) << true;
        QTest::newRow("OK without data") << int(DemoMode::okWithoutData) << false;
        QTest::newRow("a list instead of an envelope") << int(DemoMode::jsonList) << false;
    }

    void aStartReportWithoutUsableDataKeepsTheConnection() {
        QFETCH(int, mode);
        QFETCH(bool, toasted);
        // A report left from an earlier connection is kept, and sent when this one ends.
        const QJsonObject earlier = genuineReport(line(tokyo));
        settings::accReportId().write(earlier);
        // Set only after genuineReport() has had its answer, because that goes to the same path
        // and would otherwise get the faulty one.
        _demo.setMode(QStringLiteral("/accelerate/start"), DemoMode(mode));
        QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);

        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        // An answer without usable data leaves the stored report alone and does not replace it
        // with an empty one.
        QCOMPARE(settings::accReportId().read(), earlier);
        QCOMPARE(toasts.size(), toasted ? 1 : 0);
        if (!toasted)
            QVERIFY(!_log->lines()
                         .filter(QStringLiteral("[ERROR] The start report's answer holds no object"))
                         .isEmpty());

        disconnect();
        const QList<DemoRequest> stops = requestsTo(QStringLiteral("/accelerate/stop"));
        QCOMPARE(stops.size(), 1);
        QCOMPARE(bodyOf(stops[0]), earlier);
    }

    // The report is removed whether or not the API accepted it, and the end of the connection does
    // not depend on it: one request, then an empty setting, so nothing is left to send later.
    void aFailedStopReportIsDroppedAllTheSame() {
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        _demo.setMode(QStringLiteral("/accelerate/stop"), DemoMode::httpError);
        disconnect();
        QCOMPARE(requestsTo(QStringLiteral("/accelerate/stop")).size(), 1);
        QCOMPARE(settings::accReportId().read(), QJsonObject());
    }

    void aBrokenInfoRefreshDoesNotHoldTheConnectionUp() {
        // The API answers the line's refresh with something that is not its data at all.
        _demo.setMode(QStringLiteral("/ip/list"), DemoMode::jsonString);
        connectThrough(line(losAngeles));
        if (QTest::currentTestFailed())
            return;
        // Asked once and then passed over: the connection goes on with the end time it had in the
        // store.
        QCOMPARE(requestsTo(QStringLiteral("/ip/list")).size(), 1);
        QCOMPARE(_service->currentLine()->endTime, line(losAngeles).endTime);
    }

    void theLineIsRefreshedBeforeItIsUsed() {
        // Stored with an expiry the seller has since extended.
        Line stale = line(losAngeles);
        // One second in the past is enough to count as expired, so this line could not connect if
        // the service judged it before refreshing it.
        stale.endTime = QDateTime::currentMSecsSinceEpoch() - 1000;
        stale.expired = true;
        // Stored as well as passed in, so neither the argument nor the store holds the extended
        // end time and it can come only from the API.
        awaitTask(_lines->updateLines({stale}));
        QSignalSpy loading(ToastLoadingUtil::instance(), &ToastLoadingUtil::loadingVisibleChanged);
        connectThrough(stale);
        if (QTest::currentTestFailed())
            return;
        const QList<DemoRequest> refreshes = requestsTo(QStringLiteral("/ip/list"));
        QCOMPARE(refreshes.size(), 1);
        QCOMPARE(bodyOf(refreshes[0]),
                 (QJsonObject{{QStringLiteral("featureList"), QJsonArray{stale.feature}}}));
        QCOMPARE(_service->currentLine()->endTime, _demo.lines().at(losAngeles).endTime);
        // Refreshed without the loading indicator, and stored.
        QCOMPARE(loading.size(), 0);
        const QList<Line> stored = _lines->allLines();
        // Finds the refreshed line by comparing with the stale one, although their end times
        // differ: equality of lines does not cover the end time, so it has to be compared
        // separately.
        const auto found = std::find(stored.begin(), stored.end(), stale);
        QVERIFY(found != stored.end());
        QCOMPARE(found->endTime, _demo.lines().at(losAngeles).endTime);
    }
};

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// generates for it has to be included at the end, after the class is complete.
VELMO_TEST_MAIN(AccelerateServiceTest, QGuiApplication)
#include "accelerate_service_test.moc"
