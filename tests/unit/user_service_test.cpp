/*
 * Runs UserService through the application's real API client against in-process servers and checks
 * which exit address, region and availability it ends up with. A test picks a server with
 * useApi(), prepares its answer, runs a lookup and compares a snapshot of the service with the
 * expected one. While a tunnel is up the connected line supplies the exit instead, so some tests
 * also drive AccelerateService against a fake engine. The servers and the engine live as long as
 * the test object, whereas init() rebuilds both services before each test, so whatever a test
 * changes on the servers has to be put back.
 */
#include "binding/global_binding.h"
#include "binding/registry.h"
#include "canned_api_server.h"
#include "demo_api_server.h"
#include "fake_engine.h"
#include "http/http.h"
#include "models/line/line.h"
#include "pages/main/main_binding.h"
#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/user_service.h"
#include "test_platform.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons.h"
#include "utils/settings/settings_keys.h"
#include "utils/toast_loading_util.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>

using namespace std::chrono_literals;

namespace {

// The demo server's own answer carries this region too, so kRegion is also expected after lookups
// that never touch the canned server.
const QString kAddress = QStringLiteral("203.0.113.7");
const QString kRegion = QStringLiteral("United States Los Angeles");

// What the status panel and the region block see.
struct Shown {
    QVariant ipAddress;
    QVariant region;
    bool isMainland;
    bool isServiceAvailable;
};

// A loopback address where nothing listens any more.
QUrl closedPortUrl() {
    // listen() without a port lets the system pick a free one. The server is destroyed on return,
    // so the URL names a port that has just been closed and a connection to it is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(server.serverPort()));
}

// QJsonDocument parses only an array or an object at the top level, so the text is wrapped in
// brackets and the first element taken: "7" is parsed as [7] and gives the number 7. Malformed
// text gives an empty array, whose first() is Undefined.
QJsonValue json(const char* text) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + text + "]");
    return document.array().first();
}

} // namespace

// Needed for Shown to serve as a QTest column and in QFETCH. The macro specialises a Qt template,
// so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Shown)

class UserServiceTest : public QObject {
    Q_OBJECT

    DemoApiServer _demo;
    // The platform pieces the services are built with.
    TestPlatform _platform;
    CannedApiServer _canned;
    FakeEngine _engine;
    UserService* _user = nullptr;
    AccelerateService* _connection = nullptr;

    // Replaces the options of the shared API client, so lookups started afterwards go to the given
    // server. The short timeouts keep a test with a silent server from hanging. The identity is
    // made of constants, so no device service has to be registered here.
    void useApi(const QUrl& baseUrl) {
        ApiClientOptions options;
        options.baseUrl = baseUrl;
        options.identity = [] {
            return ApiIdentity{QStringLiteral("3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21"),
                               QStringLiteral("WINDOWS"), QStringLiteral("1.2.3"), QStringLiteral("Windows")};
        };
        options.connectTimeout = 2s;
        options.receiveTimeout = 2s;
        options.deadline = 4s;
        configureApiClient(options);
    }

    // Runs an event loop until the lookup's coroutine has finished, so the state can be compared
    // directly after the call.
    void refresh() { QCoro::waitFor(_user->refreshIpAddressAndRegion()); }

    // Address and region are read as QVariant through the property system, which keeps "nothing
    // known" (an invalid QVariant) apart from an empty string.
    Shown shown() const {
        return Shown{_user->property("ipAddress"), _user->property("region"), _user->isMainland(),
                     _user->isServiceAvailable()};
    }

    // A failing QCOMPARE returns from this helper only: the running test is marked as failed, but
    // its remaining lines still execute.
    static void compareShown(const Shown& actual, const Shown& expected) {
        QCOMPARE(actual.ipAddress, expected.ipAddress);
        QCOMPARE(actual.region, expected.region);
        QCOMPARE(actual.isMainland, expected.isMainland);
        QCOMPARE(actual.isServiceAvailable, expected.isServiceAvailable);
    }

    // A lookup through the demo API while not connected: its exit answer is the caller's address.
    void reachAvailableState() {
        // Gives tests a known good state, so that they can tell a kept answer from a lost one. It
        // leaves one request in the demo server's record, which later counts have to include, and
        // it leaves the client pointed at the demo server.
        useApi(_demo.baseUrl());
        refresh();
        compareShown(shown(), Shown{QStringLiteral("127.0.0.1"), kRegion, false, true});
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_demo.listen(), qPrintable(_demo.errorString()));
        QVERIFY(_canned.listen());
        QVERIFY(_engine.listen());
        AppConfig config = AppConfig::defaults();
        // The engine listens first because its socket path goes into the configuration, and the
        // configuration must be current before init() builds a connection service on the
        // configured socket.
        config.engineSocket = _engine.socketPath();
        AppConfig::setCurrent(config);
    }

    void init() {
        // Clearing the registry ends the previous test's services, so _connection and _user are
        // assigned anew below and must not be used across tests.
        Registry::global().clear();
        GlobalBinding::dependencies(_platform.pieces());
        MainBinding::dependencies();
        _connection = Registry::global().put<AccelerateService>(new AccelerateService(
            test_support::engineAtConfiguredSocket(), _platform.dataProtection, nullptr));
        _user = Registry::global().put<UserService>(new UserService(nullptr));
        _demo.reset();
        // A test that stopped early may have left the hold on, and the next lookup at the canned
        // server would then wait for an answer that is not sent.
        _canned.holdAnswers(false);
        _canned.requests.clear();
    }

    void cleanup() {
        // The reasons are printed before the check, because a failing QVERIFY would only say that
        // the list was not empty.
        for (const DemoFault& fault : _demo.unexpectedRequests())
            qWarning() << "refused:" << fault.reason;
        QVERIFY(_demo.unexpectedRequests().isEmpty());
    }

    void cleanupTestCase() { Registry::global().clear(); }

    // Availability starts out true before anything is known; it takes an answer or a failed lookup
    // to withdraw it.
    void startsAvailableWithNothingKnown() {
        compareShown(shown(), Shown{QVariant(), QVariant(), false, true});
    }

    void answerDecidesAvailability_data() {
        QTest::addColumn<QJsonValue>("data"); // Undefined: the envelope has no "data"
        QTest::addColumn<Shown>("expected");

        // Being available takes three things at once: an address, a region and an isMainland that
        // is really false. A missing isMainland counts as true, so an answer with no members gives
        // true and false here. In the "region missing" row isMainland is false, yet the service is
        // still unavailable.
        const Shown blockedWithNothing{QVariant(), QVariant(), true, false};
        QTest::newRow("address, location, not in the blocked region")
            << json(R"({"ipAddress":"203.0.113.7","region":"United States Los Angeles","isMainland":false})")
            << Shown{kAddress, kRegion, false, true};
        QTest::newRow("in the blocked region")
            << json(R"({"ipAddress":"203.0.113.7","region":"United States Los Angeles","isMainland":true})")
            << Shown{kAddress, kRegion, true, false};
        QTest::newRow("isMainland missing counts as blocked")
            << json(R"({"ipAddress":"203.0.113.7","region":"United States Los Angeles"})")
            << Shown{kAddress, kRegion, true, false};
        QTest::newRow("region missing") << json(R"({"ipAddress":"203.0.113.7","isMainland":false})")
                                        << Shown{kAddress, QVariant(), false, false};
        QTest::newRow("region null") << json(
                                            R"({"ipAddress":"203.0.113.7","region":null,"isMainland":false})")
                                     << Shown{kAddress, QVariant(), false, false};
        QTest::newRow("address missing")
            << json(R"({"region":"United States Los Angeles","isMainland":false})")
            << Shown{QVariant(), kRegion, false, false};
        QTest::newRow("empty object") << json("{}") << blockedWithNothing;
        // Null or absent data is read like an empty object and blocks, unlike data of another JSON
        // type, which is ignored as a whole (see answersThatAreNotAnObjectChangeNothing).
        QTest::newRow("data null") << QJsonValue(QJsonValue::Null) << blockedWithNothing;
        QTest::newRow("no data member") << QJsonValue(QJsonValue::Undefined) << blockedWithNothing;
        // Members of an unexpected type count as absent.
        QTest::newRow("region not a string")
            << json(R"({"ipAddress":"203.0.113.7","region":5,"isMainland":false})")
            << Shown{kAddress, QVariant(), false, false};
        QTest::newRow("address not a string")
            << json(R"({"ipAddress":[203,0,113,7],"region":"United States Los Angeles","isMainland":false})")
            << Shown{QVariant(), kRegion, false, false};
        QTest::newRow("isMainland as text counts as blocked")
            << json(
                   R"({"ipAddress":"203.0.113.7","region":"United States Los Angeles","isMainland":"false"})")
            << Shown{kAddress, kRegion, true, false};
    }

    void answerDecidesAvailability() {
        QFETCH(QJsonValue, data);
        QFETCH(Shown, expected);
        commons::CaptureLogOutput log;
        useApi(_canned.baseUrl());
        _canned.answerData(data);
        refresh();
        // Exactly one request: the lookup neither repeats itself nor asks a second endpoint.
        QCOMPARE(_canned.requests.size(), 1);
        QCOMPARE(_canned.requests.first().method, QByteArray("GET"));
        QCOMPARE(_canned.requests.first().path, QStringLiteral("/api/ip/getIpAddressAndRegion"));
        QCOMPARE(_canned.requests.first().query, QString());
        compareShown(shown(), expected);
    }

    // Uses the same answer as the "region not a string" row. That row checks the resulting state,
    // this test the trace left in the log; when the message is absent, the captured lines are
    // printed.
    void aMemberOfAnUnexpectedTypeIsLogged() {
        commons::CaptureLogOutput log;
        useApi(_canned.baseUrl());
        _canned.answerData(json("{\"ipAddress\":\"203.0.113.7\",\"region\":5,\"isMainland\":false}"));
        refresh();
        QVERIFY2(log.contains(
                     QStringLiteral("[ERROR] Exit IP answer: \"region\" is not a string, taken as absent")),
                 qPrintable(log.lines().join('\n')));
    }

    void answersThatAreNotAnObjectChangeNothing_data() {
        QTest::addColumn<QJsonValue>("data");
        QTest::newRow("list") << json("[{\"ipAddress\":\"203.0.113.7\"}]");
        QTest::newRow("string") << json("\"203.0.113.7\"");
        QTest::newRow("number") << json("7");
        QTest::newRow("boolean") << json("false");
    }

    void answersThatAreNotAnObjectChangeNothing() {
        QFETCH(QJsonValue, data);
        reachAvailableState();
        // The spies are created after the good state was reached, so they count only what the
        // second lookup signals.
        const QSignalSpy changes(_user, &UserService::isServiceAvailableChanged);
        const QSignalSpy addressChanges(_user, &UserService::ipAddressChanged);
        useApi(_canned.baseUrl());
        _canned.answerData(data);
        refresh();
        // Proves that the lookup really reached the server; otherwise an unchanged state would
        // also pass if nothing had been asked.
        QCOMPARE(_canned.requests.size(), 1);
        compareShown(shown(), Shown{QStringLiteral("127.0.0.1"), kRegion, false, true});
        QCOMPARE(changes.size(), 0);
        QCOMPARE(addressChanges.size(), 0);
    }

    // Bodies with HTTP 200 that are no envelope, such as a captive portal's login page: handed on by
    // the API client without a report, and no answer about the exit at all.
    void aBodyThatIsNoEnvelopeChangesNothing_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("JSON list") << int(DemoMode::jsonList);
        QTest::newRow("JSON string") << int(DemoMode::jsonString);
        QTest::newRow("not JSON") << int(DemoMode::notJson);
    }

    void aBodyThatIsNoEnvelopeChangesNothing() {
        QFETCH(int, mode);
        reachAvailableState();
        const QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        const QSignalSpy changes(_user, &UserService::isServiceAvailableChanged);
        _demo.setMode(QStringLiteral("/ip/getIpAddressAndRegion"), DemoMode(mode));
        refresh();
        // One request comes from reachAvailableState(), the other from the lookup with the odd
        // body.
        QCOMPARE(_demo.requests().size(), 2);
        compareShown(shown(), Shown{QStringLiteral("127.0.0.1"), kRegion, false, true});
        QCOMPARE(changes.size(), 0);
        QCOMPARE(toasts.size(), 0);
    }

    void aFailedLookupBlocksTheClient_data() {
        QTest::addColumn<int>("mode"); // a DemoMode; -1: the API cannot be reached
        QTest::newRow("HTTP 500") << int(DemoMode::httpError);
        QTest::newRow("envelope code 401") << int(DemoMode::envelopeUnauthorized);
        QTest::newRow("cut-off body") << int(DemoMode::truncated);
        QTest::newRow("no connection") << -1;
    }

    void aFailedLookupBlocksTheClient() {
        QFETCH(int, mode);
        // Starting from an available state shows that a failure also wipes the address and region
        // already known, in contrast to an unusable answer, which leaves them standing.
        reachAvailableState();
        const QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        const QSignalSpy blocked(_user, &UserService::isServiceAvailableChanged);
        if (mode < 0)
            useApi(closedPortUrl());
        else
            _demo.setMode(QStringLiteral("/ip/getIpAddressAndRegion"), DemoMode(mode));
        refresh();
        compareShown(shown(), Shown{QVariant(), QVariant(), true, false});
        // Availability goes from true to false once, and the user gets a single toast whichever
        // way the lookup failed.
        QCOMPARE(blocked.size(), 1);
        QCOMPARE(toasts.size(), 1);
    }

    void aFailedEnvelopeIsNotTrustedEvenWithData() {
        reachAvailableState();
        useApi(_canned.baseUrl());
        // answerBody() sets the whole envelope, where answerData() sets only its data. The data
        // here equals the first row of answerDecidesAvailability, which makes the service
        // available, so only the code 401 can explain the block.
        _canned.answerBody(
            json("{\"code\":401,\"msg\":\"Login expired\",\"data\":{\"ipAddress\":\"203.0.113.7\","
                 "\"region\":\"United States Los Angeles\",\"isMainland\":false}}"));
        refresh();
        compareShown(shown(), Shown{QVariant(), QVariant(), true, false});
    }

    // Two lookups under way at once (a disconnect's and "Try Again"): the one that began last decides,
    // whichever lands last.
    void onlyTheNewestLookupApplies() {
        reachAvailableState();
        useApi(_canned.baseUrl());
        _canned.holdAnswers(true);
        _canned.answerData(json(R"({"ipAddress":"203.0.113.9","region":"Elsewhere","isMainland":true})"));
        QCoro::Task<> older = _user->refreshIpAddressAndRegion();
        // The older request must have arrived while answers are held. Only then may the hold be
        // lifted, so that it applies to the older lookup and not to the newer one.
        QTRY_COMPARE(_canned.requests.size(), 1);
        _canned.holdAnswers(false);
        _canned.answerData(
            json(R"({"ipAddress":"203.0.113.7","region":"United States Los Angeles","isMainland":false})"));
        refresh();
        compareShown(shown(), Shown{kAddress, kRegion, false, true});

        // The newer lookup has already landed, so a signal counted from here on could only come
        // from the older answer.
        const QSignalSpy changes(_user, &UserService::isServiceAvailableChanged);
        const QSignalSpy addressChanges(_user, &UserService::ipAddressChanged);
        _canned.releaseHeldAnswers();
        // Waiting for the older task makes sure its answer has been processed before the state is
        // compared; without it the check could run too early and pass for nothing.
        QCoro::waitFor(std::move(older));
        compareShown(shown(), Shown{kAddress, kRegion, false, true});
        QCOMPARE(changes.size(), 0);
        QCOMPARE(addressChanges.size(), 0);
    }

    // A lookup asked while disconnected lands after a connection came up: its exit and its verdict on
    // the region were for the address without the tunnel.
    void aLookupOvertakenByAConnectionIsDropped() {
        reachAvailableState();
        useApi(_canned.baseUrl());
        _canned.holdAnswers(true);
        _canned.answerData(json(R"({"ipAddress":"203.0.113.9","region":"Elsewhere","isMainland":true})"));
        QCoro::Task<> late = _user->refreshIpAddressAndRegion();
        QTRY_COMPARE(_canned.requests.size(), 1);

        // Connected for real: a tunnel of an earlier run is taken over.
        const auto group = std::make_shared<LineGroupHeader>(LineGroupHeader{1, QStringLiteral("Line1"), 0});
        const Line line(group, QStringLiteral("198.51.100.23"), 1080, QStringLiteral("user"),
                        QStringLiteral("pass"), QStringLiteral("feature"), 1, QStringLiteral("Japan Tokyo"),
                        QStringLiteral("JP"), 0, false, false, 7);
        // The stored time, the stored line and an engine that reports a tunnel together look like
        // a connection left over from an earlier run. All three have to be in place before
        // resumeVpnConnectionState() is called.
        settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch());
        settings::lastConnectedLine(_platform.dataProtection).write(line.toJson());
        _engine.setTunnelUp(true);
        QCoro::waitFor(_connection->resumeVpnConnectionState());
        QVERIFY(_connection->isConnected());

        // The late answer lands while the connected handler's progress still runs, before its own
        // lookup has begun.
        const QSignalSpy changes(_user, &UserService::isServiceAvailableChanged);
        _canned.holdAnswers(false);
        _canned.releaseHeldAnswers();
        QCoro::waitFor(std::move(late));
        QVERIFY(_user->isServiceAvailable());
        QVERIFY(!_user->isMainland());
        QCOMPARE(changes.size(), 0);
        // At this moment the address may still be the old one or already the line's, so only the
        // late answer's address is ruled out. The next check waits for the line's address.
        QVERIFY(shown().ipAddress != QVariant(QStringLiteral("203.0.113.9")));
        QTRY_COMPARE_WITH_TIMEOUT(shown().ipAddress, QVariant(QStringLiteral("198.51.100.23")), 5000);
        compareShown(shown(),
                     Shown{QStringLiteral("198.51.100.23"), QStringLiteral("Japan Tokyo"), false, true});
        // The count stays at the one held request: the connected lookup took its exit from the
        // line without asking the API.
        QCOMPARE(_canned.requests.size(), 1);
        // The engine is shared by all tests, so its tunnel has to be down again for the next one.
        _engine.setTunnelUp(false);
    }

    void whileConnectedTheLineIsTheExit() {
        // Blocked by the last lookup made while not connected.
        useApi(_canned.baseUrl());
        // Null data leaves the service blocked with nothing known, so a block that is lifted too
        // early would show below.
        _canned.answerData(QJsonValue::Null);
        refresh();
        compareShown(shown(), Shown{QVariant(), QVariant(), true, false});

        // Connected for real: a tunnel of an earlier run is still up and the service takes it over.
        useApi(_demo.baseUrl());
        const auto group = std::make_shared<LineGroupHeader>(LineGroupHeader{1, QStringLiteral("Line1"), 0});
        const Line line(group, QStringLiteral("198.51.100.23"), 1080, QStringLiteral("user"),
                        QStringLiteral("pass"), QStringLiteral("feature"), 1, QStringLiteral("Japan Tokyo"),
                        QStringLiteral("JP"), 0, false, false, 7);
        settings::connectedTime().write(QDateTime::currentMSecsSinceEpoch());
        settings::lastConnectedLine(_platform.dataProtection).write(line.toJson());
        _engine.setTunnelUp(true);
        const QSignalSpy addressChanges(_user, &UserService::ipAddressChanged);
        const QSignalSpy regionChanges(_user, &UserService::regionChanged);
        QCoro::waitFor(_connection->resumeVpnConnectionState());
        QVERIFY(_connection->isConnected());
        refresh();

        QVERIFY(_demo.requests().isEmpty());
        // Connecting does not lift the block by itself.
        compareShown(shown(),
                     Shown{QStringLiteral("198.51.100.23"), QStringLiteral("Japan Tokyo"), true, false});
        // Nor does the connection service's own refresh once its progress has reached `connected`.
        QTRY_COMPARE_WITH_TIMEOUT(MainController::to()->property("progressAnimation").toDouble(), 1.0, 5000);
        QVERIFY(_demo.requests().isEmpty());
        // Several refreshes while connected yield the same line, so address and region each signal
        // one change, from nothing to the line's value.
        QCOMPARE(addressChanges.size(), 1);
        QCOMPARE(regionChanges.size(), 1);

        // After the disconnect the API decides again; the connection service asks by itself.
        _connection->toggleConnection(std::nullopt);
        QTRY_VERIFY_WITH_TIMEOUT(_connection->isDisconnected(), 5000);
        // No refresh() is called here: the single request comes from the connection service after
        // the disconnect. The demo server's answer then lifts the block.
        QTRY_COMPARE_WITH_TIMEOUT(_demo.requests().size(), 1, 5000);
        QTRY_COMPARE(shown().ipAddress, QVariant(QStringLiteral("127.0.0.1")));
        compareShown(shown(), Shown{QStringLiteral("127.0.0.1"), kRegion, false, true});
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// at the end of that same file.
VELMO_TEST_MAIN(UserServiceTest, QCoreApplication)
#include "user_service_test.moc"
