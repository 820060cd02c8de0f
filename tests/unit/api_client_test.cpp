/*
 * Runs the HTTP client of the program against loopback servers and checks what a caller gets back,
 * which toast appears, which log lines are written and what reaches the server. Before a test,
 * init() resets the demo server and identity, configures the shared client, then starts a log
 * capture and a toast spy; cleanup() drops both and fails the test if the server recorded an
 * unexpected request. Requests mostly pass through call(), which waits for the coroutine, so a
 * test reads like blocking code. Failures are provoked by demo server modes, by a closed port or
 * by a listener with a full queue, while envelope parsing is also tested by handing answers
 * straight to the interceptor. A test that points the client elsewhere may leave it so, since
 * init() configures it afresh.
 */
#include "binding/registry.h"
#include "canned_api_server.h"
#include "demo_api_server.h"
#include "http/http.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"

#include <QCoroTask>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>

#include <memory>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// A loopback port whose listen queue is already full: the kernel drops further connection attempts
// without an answer, which is what a connect time-out looks like from the client.
class FullBacklogListener {
public:
    // Leaves _port at 0 when a step fails, so the test that needs the listener has to check port()
    // before using it.
    FullBacklogListener() {
        _listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname() both reads and writes this length, so it must be a variable holding the
        // full size of the address on entry.
        socklen_t length = sizeof(address);
        // sin_port is still 0 here, which lets the kernel choose a free port. getsockname() then
        // writes the chosen port back into address, and the connect below relies on that.
        if (::bind(_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listener, 0) != 0 ||
            ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        _port = ntohs(address.sin_port);
        // With a backlog of 0 the queue holds one connection that nobody accepts; this one fills it.
        _filler = ::socket(AF_INET, SOCK_STREAM, 0);
        // This connect finishes although nobody calls accept(), because the kernel completes the
        // handshake for queued connections. If it fails the queue is not full, so the port is
        // withdrawn.
        if (::connect(_filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _port = 0;
    }
    // The filler has to stay open as long as the listener is in use; that is why both descriptors
    // live until the destructor.
    ~FullBacklogListener() {
        ::close(_filler);
        ::close(_listener);
    }
    quint16 port() const { return _port; }

private:
    // -1 marks a socket that was not opened; close() on it merely returns an error.
    int _listener = -1;
    int _filler = -1;
    quint16 _port = 0;
};

// Gets a port that refuses connections by letting the system pick a free one and then giving it
// up. The return value is read before the local server is destroyed, while the port is still
// known.
quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort(); // closed again when `server` goes
}

// One recorded toastRequested signal, unpacked from the spy's untyped argument list so that tests
// can compare its fields directly.
struct Toast {
    QString message;
    ToastType type;
};

} // namespace

class ApiClientTest : public QObject {
    Q_OBJECT

    DemoApiServer _server;
    // The provider set in options() reads this member when it is called, so a test can change the
    // identity between two requests without configuring the client again.
    ApiIdentity _identity;
    // Exists only between init() and cleanup(), as does the spy below, so what one test logs or
    // shows is not counted in the next.
    std::unique_ptr<commons::CaptureLogOutput> _log;
    std::unique_ptr<QSignalSpy> _toastSpy;

    // Builds the client settings shared by the tests; only the base URL differs. The provider
    // captures this, so it must not be called after the test object is gone.
    ApiClientOptions options(const QUrl& baseUrl) {
        ApiClientOptions options;
        options.baseUrl = baseUrl;
        options.identity = [this] { return _identity; };
        // Short enough that the failure cases run in seconds; the trickling body (a byte a second)
        // stays under the receive time-out, so only the deadline can stop it.
        options.connectTimeout = 1000ms;
        // The limits must keep their order: 1000 ms to connect, 2500 ms without data, 5000 ms
        // overall. A byte each 1000 ms restarts the 2500 ms wait in time, so such an answer runs
        // on to the 5000 ms limit. The expected reasons in the failure table repeat these numbers
        // and have to change with them.
        options.receiveTimeout = 2500ms;
        options.deadline = 5000ms;
        return options;
    }

    // Sends a fitting request for the endpoint and runs an event loop until the answer or failure
    // is there. The list endpoint gets a POST with one sample feature, the version endpoint a GET
    // with a type query, and others a bare GET. Expected URIs and bodies in the tests depend on
    // these exact forms.
    ExResponse call(const QString& endpoint) {
        if (endpoint == QLatin1String("/ip/list"))
            return QCoro::waitFor(apiClient().post(
                endpoint, QJsonObject{{"featureList", QJsonArray{_server.lines().first().feature}}}));
        if (endpoint == QLatin1String("/version/getVersionApp"))
            return QCoro::waitFor(apiClient().get(endpoint, QUrlQuery{{"type", "Windows"}}));
        return QCoro::waitFor(apiClient().get(endpoint));
    }

    // Converts the signals recorded so far, oldest first: argument 0 is the text, argument 1 the
    // toast type.
    QList<Toast> toasts() const {
        QList<Toast> list;
        for (const QList<QVariant>& arguments : *_toastSpy)
            list.append(Toast{arguments.at(0).toString(), arguments.at(1).value<ToastType>()});
        return list;
    }

    // The pattern is anchored at the line start, so a debug line that happens to contain the same
    // tag further on is not counted.
    QStringList errorLines() const { return _log->lines().filter(QRegularExpression("^\\[ERROR\\]")); }

    QString url(const QString& endpoint) const { return _server.baseUrl().toString() + endpoint; }

    // Picks the first sample line with the wanted combination, judging expiry against the clock at
    // the time of the call. A combination missing from the samples ends the program, because there
    // is no line to return a reference to.
    const DemoLine& line(bool known, bool expired) const {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const DemoLine& candidate : _server.lines())
            if (candidate.knownToSeller == known && (candidate.endTime < now) == expired)
                return candidate;
        qFatal("no such sample line");
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY2(_server.listen(), qPrintable(_server.errorString())); }

    // The reset comes first so that the requests and modes of the previous test are gone. Capture
    // and spy start last, so the set-up itself leaves nothing in them.
    void init() {
        _server.reset();
        _identity = ApiIdentity{"3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21", QString("WINDOWS"), QString("1.2.3"),
                                QString("Windows")};
        configureApiClient(options(_server.baseUrl()));
        _log = std::make_unique<commons::CaptureLogOutput>();
        _toastSpy =
            std::make_unique<QSignalSpy>(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
    }

    void cleanup() {
        // Both recorders go before the warnings below are written, so those messages do not land
        // in the capture.
        _toastSpy.reset();
        _log.reset();
        for (const DemoFault& fault : _server.unexpectedRequests())
            qWarning() << "unexpected request" << fault.request.method << fault.request.path << fault.reason;
        QVERIFY(_server.unexpectedRequests().isEmpty());
    }

    // However slowly a server dribbles its answer, the shipped client gives up on a request 10 seconds
    // after making it, so nobody waits longer under the loading indicator. (The trickling row below
    // shows the limit cutting such an answer off, with a shorter limit.)
    void theShippedClientEndsEveryRequestWithinTenSeconds() {
        configureApiClient(ApiIdentityProvider([this] { return _identity; }));
        // The options are copied out before the next line replaces the configuration. The checks
        // then work on the copy, and the test settings are back in place even if one of them
        // fails.
        const std::optional<ApiClientOptions> shipped = apiClient().options();
        configureApiClient(options(_server.baseUrl()));
        QVERIFY(shipped);
        QCOMPARE(shipped->deadline, std::chrono::milliseconds(10s));
        QVERIFY(shipped->connectTimeout <= shipped->deadline);
        QVERIFY(shipped->receiveTimeout <= shipped->deadline);
    }

    // Each row names a fault and the full outcome expected from it. Rows with status 200 show no
    // toast; all others do. A row without a status expects the toast text "Error", an undefined
    // data value and a transport reason in the log.
    void failuresAreReportedAndHandedBack_data() {
        QTest::addColumn<QString>("endpoint");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("status"); // -1: none
        QTest::addColumn<bool>("toasted");
        QTest::addColumn<QString>("message"); // toast text; "null" in the log line when it is "Error"
        QTest::addColumn<QString>("data");    // kind of data the caller receives
        QTest::addColumn<QString>("reason");  // what the traffic log gives as the transport failure

        // Wraps the literals in QString because QTest requires the streamed types to match the
        // declared columns exactly. Arguments are positional and must keep the column order.
        const auto row = [](const char* name, const char* endpoint, const char* mode, int status,
                            bool toasted, const char* message, const char* data, const char* reason) {
            QTest::newRow(name) << QString(endpoint) << QString(mode) << status << toasted << QString(message)
                                << QString(data) << QString(reason);
        };
        // clang-format off
        row("code 200 with msg but no data", "/ip/getIpAddressAndRegion", "ok-without-data", 200, false, "", "none", "");
        row("envelope code 401 with msg", "/ip/list", "code-401", 401, true, "Login expired, please sign in again", "null", "");
        row("HTTP 500 with msg", "/ip/list", "http-500", 500, true, "Internal server error, please try again later", "none", "HTTP status 500");
        row("empty msg is shown as it is", "/version/getVersionApp", "empty-msg", 500, true, "", "null", "");
        // The list holds an object with its own code 500 and msg, which must not be taken for an
        // envelope: the status stays 200 and the list is handed over whole.
        row("HTTP 200 JSON list", "/ip/getIpAddressAndRegion", "json-list", 200, false, "", "list", "");
        row("HTTP 200 JSON string", "/ip/getIpAddressAndRegion", "json-string", 200, false, "", "string", "");
        row("body is not JSON, handed on as text", "/ip/getIpAddressAndRegion", "not-json", 200, false, "", "text", "");
        row("truncated body", "/ip/list", "truncated", -1, true, "Error", "none", "Connection closed");
        row("answer slower than the receive time-out", "/ip/getIpAddressAndRegion", "slow", -1, true, "Error", "none", "nothing received for 2500 ms");
        row("body trickling past the deadline", "/version/getVersionApp", "trickle", -1, true, "Error", "none", "no complete answer within 5000 ms");
        row("endless body over the size limit", "/ip/list", "oversized", -1, true, "Error", "none", "answer larger than 8388608 bytes");
        row("connection refused", "/ip/list", "refused", -1, true, "Error", "none", "Connection refused");
        row("connect time-out", "/ip/list", "no-connect", -1, true, "Error", "none", "not connected within 1000 ms");
        // clang-format on
    }
    void failuresAreReportedAndHandedBack() {
        QFETCH(QString, endpoint);
        QFETCH(QString, mode);
        QFETCH(int, status);
        QFETCH(bool, toasted);
        QFETCH(QString, message);
        QFETCH(QString, data);
        QFETCH(QString, reason);

        // Created for all rows but used by "no-connect" alone. It must outlive the call below, or
        // the port would refuse the connection instead of leaving it unanswered.
        FullBacklogListener silent;
        QUrl base = _server.baseUrl();
        if (mode == QLatin1String("refused")) {
            base.setPort(closedPort());
        } else if (mode == QLatin1String("no-connect")) {
            QVERIFY(silent.port() != 0);
            base.setPort(silent.port());
        } else {
            // Mode names in the table must be ones demoModeFromName() knows, as its result is
            // dereferenced directly. The two modes handled above are not server modes: those
            // requests go to another port.
            _server.setMode(endpoint, *demoModeFromName(mode));
        }
        configureApiClient(options(base));

        const ExResponse response = call(endpoint);

        // The table's -1 becomes an empty optional here. With no status isNotOk() must be true as
        // well, which the next check covers because -1 differs from 200.
        QCOMPARE(response.statusCode, status < 0 ? std::nullopt : std::optional<int>(status));
        QCOMPARE(response.isNotOk(), status != 200);
        // The match is case-sensitive and hits the capital V in "getVersionApp", the endpoint for
        // which call() adds the query.
        const QString uri =
            base.toString() + endpoint + (endpoint.contains("Version") ? "?type=Windows" : "");
        QCOMPARE(response.uri.toString(), uri);
        if (toasted) {
            QCOMPARE(toasts().size(), 1);
            QCOMPARE(toasts().first().message, message);
            QCOMPARE(toasts().first().type, ToastType::warn);
            const QString logged = message == QLatin1String("Error") ? QStringLiteral("null") : message;
            QCOMPARE(errorLines(), QStringList{"[ERROR] HTTP response message[" + uri + "]: " + logged});
            QCOMPARE(response.statusMessage.value_or("(none)"), message == "Error" ? "(none)" : message);
        } else {
            QCOMPARE(toasts().size(), 0);
            QCOMPARE(errorLines(), QStringList());
        }
        // A substring of the captured log is enough here. "HTTP 500 with msg" has a reason too, so
        // a failure line can appear alongside a message read from the answer.
        if (!reason.isEmpty())
            QVERIFY2(_log->contains("[DEBUG] HTTP failure " + uri + ": " + reason),
                     qPrintable(_log->lines().join('\n')));

        // Undefined and null are told apart on purpose: undefined means the caller got no data
        // value at all, while null is a JSON null. The second row, for example, expects null and
        // the third undefined.
        if (data == QLatin1String("none"))
            QVERIFY(response.data.isUndefined());
        else if (data == QLatin1String("null"))
            QVERIFY(response.data.isNull());
        else if (data == QLatin1String("list"))
            QCOMPARE(response.data, QJsonValue(QJsonArray{
                                        QJsonObject{{"code", 500}, {"msg", "not an envelope"}}, 1, "two"}));
        else if (data == QLatin1String("string"))
            QCOMPARE(response.data, QJsonValue("service under maintenance"));
        else if (data == QLatin1String("text"))
            QCOMPARE(response.data, QJsonValue("<html><body><h1>502 Bad Gateway</h1></body></html>"));
        else
            QFAIL("unknown kind of data");

        if (mode == QLatin1String("oversized")) {
            // Stopped at the limit, not read to the end: the server could send far more than it did.
            QTRY_VERIFY(_server.lastOversizedBodyBytes() >= 0);
            // The bound is 33554432 bytes, four times the 8388608 the client accepts. The check
            // before it waits, with events running, until the server has stored a count, which may
            // come after the client has finished.
            QVERIFY2(_server.lastOversizedBodyBytes() < 32LL * 1024 * 1024,
                     qPrintable(QString::number(_server.lastOversizedBodyBytes())));
        }
    }

    // The envelope is read member by member; a member of the wrong type stops the reading where it is,
    // and only the code read by then decides whether the failure is reported.
    void envelopeReadingStopsAtTheFirstBadMember_data() {
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");    // -1: none
        QTest::addColumn<QString>("toast"); // "-": none
        QTest::addColumn<bool>("dataIsWholeBody");

        // The text "401" is not accepted as a code, so the HTTP status 200 stands, no toast
        // appears and the whole body becomes the data. A fraction such as 200.5 is treated the
        // same way.
        QTest::newRow("code as text")
            << 200 << QByteArray(R"({"code":"401","msg":"m","data":1})") << 200 << "-" << true;
        QTest::newRow("code with a fraction")
            << 200 << QByteArray(R"({"code":200.5,"data":1})") << 200 << "-" << true;
        // The status message is still the HTTP reason when the reading stops at "msg".
        QTest::newRow("msg not a string after a bad code")
            << 200 << QByteArray(R"({"code":401,"msg":5,"data":1})") << 401 << "OK" << true;
        // With a null code, reading goes on: status is empty, msg gives the toast "m" and data
        // gives 1. The missing status makes it a failure despite HTTP 200.
        QTest::newRow("null code counts as absent")
            << 200 << QByteArray(R"({"code":null,"msg":"m","data":1})") << -1 << "m" << false;
        // A list has no envelope members, so the HTTP status alone decides. 204 is not 200, hence
        // the toast with the reason.
        QTest::newRow("list with HTTP 204") << 204 << QByteArray("[1]") << 204 << "No Content" << true;
    }
    void envelopeReadingStopsAtTheFirstBadMember() {
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, toast);
        QFETCH(bool, dataIsWholeBody);

        // A body that does not parse as an object is taken as a list, so a new row must hold one
        // of the two; a bare number or string would turn into an empty list.
        const QJsonValue decoded = QJsonDocument::fromJson(body).isObject()
                                       ? QJsonValue(QJsonDocument::fromJson(body).object())
                                       : QJsonValue(QJsonDocument::fromJson(body).array());
        const QUrl uri(url("/ip/list"));
        const QString reason = httpStatus == 200 ? QStringLiteral("OK") : QStringLiteral("No Content");
        // Calls the interceptor directly with a decoded answer. No request is sent, so the URI is
        // a mere label and the demo server sees nothing.
        const ExResponse response =
            NetInterceptor({}).onResponse(HttpAnswer{httpStatus, decoded, uri, reason});

        QCOMPARE(response.statusCode, status < 0 ? std::nullopt : std::optional<int>(status));
        // Compares two booleans so that one column covers both outcomes. When the body was not
        // handed over whole, the data must be the envelope's own member, which is 1 in these rows.
        QCOMPARE(response.data == decoded, dataIsWholeBody);
        if (!dataIsWholeBody)
            QCOMPARE(response.data, QJsonValue(1));
        QCOMPARE(toasts().size(), toast == "-" ? 0 : 1);
        if (toast != "-")
            QCOMPARE(toasts().first().message, toast);
    }

    // Over the wire: the reason is the status line's, and the caller gets the whole body.
    void anUnreadableMsgIsReportedWithTheHttpReason() {
        // A server with a fixed body is used in place of the demo server. It must be listening
        // before baseUrl() is taken for the client's settings.
        CannedApiServer canned;
        QVERIFY(canned.listen());
        canned.answerBody(QJsonObject{{"code", 401}, {"msg", 5}, {"data", 1}});
        configureApiClient(options(canned.baseUrl()));
        const ExResponse response = call("/ip/list");
        QCOMPARE(response.statusCode, std::optional<int>(401));
        QCOMPARE(response.statusMessage.value_or("(none)"), QStringLiteral("OK"));
        QCOMPARE(response.data, QJsonValue(QJsonObject{{"code", 401}, {"msg", 5}, {"data", 1}}));
        QCOMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first().message, QStringLiteral("OK"));
        QCOMPARE(toasts().first().type, ToastType::warn);
    }

    // The new id set after two requests must show up in the third alone, so deviceIds lists the
    // old id twice and the new one once, in sending order.
    void identityHeadersGoOnEveryRequest() {
        QVERIFY(!call("/ip/getIpAddressAndRegion").isNotOk());
        QVERIFY(!call("/ip/list").isNotOk());
        // Read again for each request: the device id is created by the first one that needs it.
        _identity.deviceId = "9b1d6f0a-2c3e-4f5a-8b7c-6d5e4f3a2b10";
        QVERIFY(!call("/version/getVersionApp").isNotOk());

        const QList<DemoRequest> requests = _server.requests();
        QCOMPARE(requests.size(), 3);
        const QStringList deviceIds{"3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21",
                                    "3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21",
                                    "9b1d6f0a-2c3e-4f5a-8b7c-6d5e4f3a2b10"};
        for (int i = 0; i < requests.size(); ++i) {
            const auto& headers = requests[i].headers;
            QCOMPARE(headers.value("deviceid"), deviceIds[i].toLatin1());
            QCOMPARE(headers.value("devicetype"), "WINDOWS");
            QCOMPARE(headers.value("appversion"), "1.2.3");
            QCOMPARE(headers.value("channelname"), "Windows");
            QCOMPARE(headers.value("lang"), "en");
            QCOMPARE(headers.value("content-type"), "application/json");
        }
        // The body is compared byte for byte with compact JSON, so added white space would fail
        // this check. Index 1 is the list request, index 2 the version request.
        QCOMPARE(requests[1].body,
                 QJsonDocument(QJsonObject{{"featureList", QJsonArray{_server.lines().first().feature}}})
                     .toJson(QJsonDocument::Compact));
        QCOMPARE(requests[2].query, "type=Windows");
    }

    void identityValuesTheDeviceCannotTellAreSentEmpty() {
        _identity.deviceType.reset();
        _identity.appVersion.reset();
        _identity.channelName.reset();
        QVERIFY(!call("/ip/getIpAddressAndRegion").isNotOk());
        const auto headers = _server.requests().first().headers;
        // Presence is checked before the value, because looking up a missing header also gives an
        // empty byte array and the comparison alone could not tell the two apart.
        for (const QByteArray name : {"devicetype", "appversion", "channelname"}) {
            QVERIFY2(headers.contains(name), name.constData());
            QCOMPARE(headers.value(name), QByteArray());
        }
    }

    void endpointsAnswerThroughTheClient() {
        QStringList features;
        for (const DemoLine& sample : _server.lines())
            features << sample.feature;
        features << features.first(); // a duplicate is answered once
        const ExResponse lines = QCoro::waitFor(
            apiClient().post("/ip/list", QJsonObject{{"featureList", QJsonArray::fromStringList(features)}}));
        QCOMPARE(lines.statusCode, 200);
        const QJsonArray dataList = lines.data.toObject().value("dataList").toArray();
        // The request names all sample lines and repeats the first one, while the answer has 6
        // entries. A change to the demo server's samples can therefore require a change here.
        QCOMPARE(dataList.size(), 6);
        QCOMPARE(dataList.first().toObject(),
                 (QJsonObject{{"feature", features.first()},
                              {"ipKind", 1},
                              {"address", "United States Los Angeles"},
                              {"locationCode", "US"},
                              {"endTime", QString::number(_server.lines().first().endTime)}}));
        // A line unknown to the seller is left out of the answer rather than returned with an
        // error; the status above is still 200.
        for (const QJsonValue& entry : dataList)
            QVERIFY(entry.toObject().value("feature").toString() != line(false, true).feature);

        const ExResponse started = QCoro::waitFor(
            apiClient().post("/accelerate/start", QJsonObject{{"feature", line(true, false).feature}}));
        QCOMPARE(started.statusCode, 200);
        QVERIFY(started.data.toObject().value("accReportId").toString().startsWith("acc-"));
        // The start answer is sent back unchanged as the stop request's body, since it carries the
        // accReportId. The two calls therefore have to run in this order.
        const ExResponse stopped = QCoro::waitFor(apiClient().post("/accelerate/stop", started.data));
        QCOMPARE(stopped.statusCode, 200);

        const ExResponse exitIp = call("/ip/getIpAddressAndRegion");
        QCOMPARE(exitIp.data.toObject(), (QJsonObject{{"ipAddress", "127.0.0.1"},
                                                      {"region", "United States Los Angeles"},
                                                      {"isMainland", false}}));

        const ExResponse version = call("/version/getVersionApp");
        QCOMPARE(version.statusCode, 200);
        // QJsonObject::keys() returns its keys sorted, so the expected names must be in
        // alphabetical order whatever order the server writes them in.
        QCOMPARE(version.data.toObject().keys(),
                 (QStringList{"address", "appType", "channelId", "content", "createTime", "forceUpdate", "id",
                              "operator", "status", "type", "updateTime", "version"}));
        QCOMPARE(toasts().size(), 0);
    }

    // The line used is known to the seller but past its end time, so the refusal is about expiry.
    // The caller sees code 410, and the server's message is the toast text.
    void startOfAnExpiredLineIsRefusedInTheEnvelope() {
        const ExResponse started = QCoro::waitFor(
            apiClient().post("/accelerate/start", QJsonObject{{"feature", line(true, true).feature}}));
        QCOMPARE(started.statusCode, 410);
        QCOMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first().message, "This line has expired");
    }

    void errorLogNamesTheUriAfterRedirects() {
        // The first path answers with a redirect and the target with a 401 envelope. Two recorded
        // requests show that the client followed it, and both response.uri and the error line must
        // name the target, not the address first asked for.
        _server.setMode("/ip/getIpAddressAndRegion", DemoMode::redirect);
        _server.setMode("/redirected/ip/getIpAddressAndRegion", DemoMode::envelopeUnauthorized);
        const ExResponse response = call("/ip/getIpAddressAndRegion");
        const QString finalUri = url("/redirected/ip/getIpAddressAndRegion");
        QCOMPARE(response.statusCode, 401);
        QCOMPARE(response.uri.toString(), finalUri);
        QCOMPARE(errorLines(), QStringList{"[ERROR] HTTP response message[" + finalUri +
                                           "]: Login expired, please sign in again"});
        QCOMPARE(_server.requests().size(), 2);
    }

    void trafficLogHasUrisAndHeadersButNoBodies() {
        // The marker goes into the body as a feature and nowhere else, so finding it in the log
        // would prove that a request body was written. The region text does the same for the
        // answer body.
        const QString secret = "body-only-S3cr3t";
        const ExResponse response = QCoro::waitFor(apiClient().post(
            "/ip/list", QJsonObject{{"featureList", QJsonArray{secret, _server.lines().first().feature}}}));
        QCOMPARE(response.statusCode, 200);

        const QStringList lines = _log->lines();
        const QStringList requests =
            lines.filter("[DEBUG] HTTP request POST " + url("/ip/list") + " headers ");
        QCOMPARE(requests.size(), 1);
        for (const QString header :
             {"\"deviceId\":\"3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21\"", "\"deviceType\":\"WINDOWS\"",
              "\"AppVersion\":\"1.2.3\"", "\"channelName\":\"Windows\"", "\"lang\":\"en\""})
            QVERIFY2(requests.first().contains(header), qPrintable(requests.first()));
        QVERIFY(lines.contains("[DEBUG] HTTP response " + url("/ip/list") + " code 200"));
        const QString all = lines.join('\n');
        QVERIFY(!all.contains(secret));                      // request body
        QVERIFY(!all.contains("United States Los Angeles")); // answer body
    }

    // The shipped set-up: base URL from the program settings, identity from the registered device service.
    void standardConfigurationTakesTheIdentityFromTheDeviceService() {
        const AppConfig saved = AppConfig::current();
        AppConfig config = saved;
        config.apiBaseUrl = _server.baseUrl();
        // The settings must be in place before configureApiClient() below, which is given only an
        // identity provider and takes the base URL from them.
        AppConfig::setCurrent(config);
        const auto restore = qScopeGuard([&] {
            AppConfig::setCurrent(saved);
            Registry::global().clear();
        });
        QStringList reports;
        unhandled_error::setObserver([&](const QString& what) { reports << what; });
        // Declared after reports, so it runs first on leaving the test and removes the observer
        // while the list it refers to still exists. The settings and registry are restored after
        // that, also when a check fails early.
        const auto unobserve = qScopeGuard([] { unhandled_error::setObserver({}); });
        // Removes services registered earlier, so that the first request really meets a missing
        // device service.
        Registry::global().clear();
        configureApiClient(&DeviceService::registeredIdentity);

        // Before the device service exists nothing goes out without an id.
        QVERIFY(call("/ip/getIpAddressAndRegion").isNotOk());
        QCOMPARE(_server.requests().size(), 0);
        QCOMPARE(reports.size(), 1);

        QCoro::waitFor(Registry::global().putAsync<DeviceService>(
            [] {
                // The facts give version "2.0.1+7", and the header checked below must read
                // "2.0.1": the part from the plus sign on is not sent.
                return (new DeviceService(nullptr, DeviceFacts{true, "2.0.1+7"}))->init();
            },
            true));
        QVERIFY(!call("/ip/getIpAddressAndRegion").isNotOk());
        // The earlier attempt did not reach the server, so the first recorded request is the one
        // made after registration.
        const auto headers = _server.requests().first().headers;
        QCOMPARE(headers.value("deviceid"), DeviceService::to()->deviceId().toLatin1());
        QCOMPARE(headers.value("devicetype"), "WINDOWS");
        QCOMPARE(headers.value("appversion"), "2.0.1");
        QCOMPARE(headers.value("channelname"), "Windows");
    }

    // Uses a client of its own instead of the shared one that init() configured. The error must
    // come back as a response without a status, with one toast and one report, and must not be
    // thrown at the caller.
    void requestBeforeConfigurationIsAFailureNotAnException() {
        QStringList reports;
        unhandled_error::setObserver([&](const QString& what) { reports << what; });
        ApiClient unconfigured;
        const ExResponse response = QCoro::waitFor(unconfigured.get("/ip/getIpAddressAndRegion"));
        // The observer refers to the local list, so it is removed before the checks: a failing
        // QVERIFY or QCOMPARE returns from the function at once.
        unhandled_error::setObserver({});
        QVERIFY(response.isNotOk());
        QCOMPARE(response.statusCode, std::nullopt);
        QCOMPARE(toasts().size(), 1);
        QCOMPARE(toasts().first().message, "Error");
        QCOMPARE(reports.size(), 1);
        QCOMPARE(_server.requests().size(), 0);
    }
};

// A QCoreApplication is enough, as the tests need an event loop but no windows. The moc file has
// to be included after the class because Q_OBJECT is used in a source file rather than a header.
VELMO_TEST_MAIN(ApiClientTest, QCoreApplication)
#include "api_client_test.moc"
