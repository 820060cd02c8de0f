/*
 * Starts a DemoApiServer in this process and sends it requests, right and wrong ones, to check its
 * answers and its record of what it refused. Most tests go through send(), which returns the HTTP
 * status and the JSON body without judging them. The server listens once for the whole run and
 * init() resets it before each test and row, so the counts of recorded requests belong to the
 * current one alone. The last two tests hold its sample lines against the committed links file and
 * against the client's own parser and fingerprint function.
 */
#include "demo_api_server.h"
#include "test_support.h"
#include "utils/line_feature_util.h"
#include "utils/socks_util.h"

#include <QCoroNetworkReply>
#include <QCoroTask>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>

namespace {

// A status of 0 means that no HTTP answer came, and an empty body may also mean that the answer
// was not a JSON object.
struct RawAnswer {
    int status = 0;
    QJsonObject body;
};

// The headers the API side of the server insists on. Calls to the /__demo paths pass an empty list
// instead and still have to work.
const QList<QPair<QByteArray, QByteArray>> kIdentity = {
    {"deviceId", "3f2c8a4e-5b7d-4c1e-9a6f-0d8e7b5c4a21"},
    {"deviceType", "WINDOWS"},
    {"AppVersion", "1.0.0"},
    {"channelName", "Windows"},
    {"lang", "en"},
};

// Turns a login of the demo into the client's own type, so that client code can be run on the
// sample lines.
ConnectionUnit clientUnit(const DemoLogin& login) {
    return ConnectionUnit(login.ip, login.port, login.username, login.password);
}

} // namespace

// The demo API is the strict counterpart the client's tests rely on: what it lets through and what
// it refuses matters as much as what it answers.
class DemoApiTest : public QObject {
    Q_OBJECT

    DemoApiServer _server;
    QNetworkAccessManager _network;

    // Sends one request and waits for the answer. Statuses such as 400 or 500 are results here,
    // not failures, and are left for the test to compare.
    RawAnswer send(const QByteArray& method, const QString& target, const QByteArray& body = {},
                   QList<QPair<QByteArray, QByteArray>> headers = kIdentity) {
        QNetworkRequest request(QUrl("http://127.0.0.1:" + QString::number(_server.port()) + target));
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        if (method == "POST")
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        QNetworkReply* reply = _network.sendCustomRequest(request, method, body);
        // The reply only makes progress while an event loop runs, and waitFor runs one until it
        // has finished.
        QCoro::waitFor(qCoro(reply).waitForFinished());
        // The reply is deleted only when control returns to an event loop, so it can still be read
        // below.
        reply->deleteLater();
        return RawAnswer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                         QJsonDocument::fromJson(reply->readAll()).object()};
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_server.listen()); }
    void init() { _server.reset(); }

    // Each row holds one fault and the exact sentence that names it. The same sentence has to
    // appear in the answer and in the server's record.
    void refusesAndRecordsWhatTheApiWouldNotExpect_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("withIdentity");
        QTest::addColumn<QString>("reason");

        QTest::newRow("unknown endpoint") << QByteArray("GET") << "/api/ip/unknown" << QByteArray() << true
                                          << "GET /ip/unknown: no such endpoint";
        QTest::newRow("path outside the API")
            << QByteArray("GET") << "/admin" << QByteArray() << true << "unknown path /admin";
        // The path exists for POST only. Method and path are looked up together, so the reason is
        // the same as for an unknown endpoint.
        QTest::newRow("wrong method") << QByteArray("GET") << "/api/ip/list" << QByteArray() << true
                                      << "GET /ip/list: no such endpoint";
        QTest::newRow("identity headers missing") << QByteArray("GET") << "/api/ip/getIpAddressAndRegion"
                                                  << QByteArray() << false << "header \"deviceId\" missing";
        // The body may hold "featureList" and nothing else: the list itself is fine, the
        // additional "page" is what gets it refused.
        QTest::newRow("extra member in the body")
            << QByteArray("POST") << "/api/ip/list" << QByteArray(R"({"featureList":[],"page":1})") << true
            << "POST /ip/list: body must be {\"featureList\": [...]}";
        QTest::newRow("fingerprint that is not a string")
            << QByteArray("POST") << "/api/ip/list" << QByteArray(R"({"featureList":[7]})") << true
            << "POST /ip/list: \"featureList\" holds a non-string";
        QTest::newRow("body that is not JSON")
            << QByteArray("POST") << "/api/accelerate/start" << QByteArray("feature=x") << true
            << "POST /accelerate/start: body is not a JSON object";
        // The body has the right form, so only the server's memory of the reports it handed out
        // can refuse it.
        QTest::newRow("stop report never handed out")
            << QByteArray("POST") << "/api/accelerate/stop" << QByteArray(R"({"accReportId":"acc-forged"})")
            << true << "POST /accelerate/stop: report acc-forged was not handed out or is already stopped";
        QTest::newRow("version query for a channel the seller does not publish")
            << QByteArray("GET") << "/api/version/getVersionApp?type=macOS" << QByteArray() << true
            << "GET /version/getVersionApp: query must be type=Windows or type=Linux";
    }
    void refusesAndRecordsWhatTheApiWouldNotExpect() {
        QFETCH(QByteArray, method);
        QFETCH(QString, target);
        QFETCH(QByteArray, body);
        QFETCH(bool, withIdentity);
        QFETCH(QString, reason);

        // Both sides of the conditional need one type, which a bare {} cannot supply.
        const RawAnswer answer = send(method, target, body, withIdentity ? kIdentity : decltype(kIdentity){});

        QCOMPARE(answer.status, 400);
        QCOMPARE(answer.body.value("msg").toString(), reason);
        // A refused request is recorded among all requests as well as among the unexpected ones,
        // so both counts are 1.
        QCOMPARE(_server.requests().size(), 1);
        QCOMPARE(_server.unexpectedRequests().size(), 1);
        const DemoFault fault = _server.unexpectedRequests().first();
        QCOMPARE(fault.reason, reason);
        // The record keeps the request as it was sent, with the body byte for byte even where it
        // is not JSON.
        QCOMPARE(fault.request.method, method);
        QCOMPARE(fault.request.body, body);
    }

    // Each system is offered its own build: a Linux client asking for "Linux" must never get the Windows
    // installer.
    void eachChannelGetsItsOwnBuild_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("download"); // how the download address ends
        QTest::newRow("Windows") << "Windows"
                                 << "-setup.exe";
        QTest::newRow("Linux") << "Linux"
                               << "_amd64.deb";
    }
    void eachChannelGetsItsOwnBuild() {
        QFETCH(QString, channel);
        QFETCH(QString, download);
        const RawAnswer answer = send("GET", "/api/version/getVersionApp?type=" + channel);
        QCOMPARE(answer.status, 200);
        const QJsonObject record = answer.body.value("data").toObject();
        QCOMPARE(record.value("type").toString(), channel);
        // Only the ending is compared, and the version need only be present, so a new version
        // number does not break the test.
        QVERIFY2(record.value("address").toString().endsWith(download),
                 qPrintable(record.value("address").toString()));
        QVERIFY(!record.value("version").toString().isEmpty());
        QVERIFY(_server.unexpectedRequests().isEmpty());
    }

    void refusesMalformedHttp() {
        // QNetworkAccessManager writes its own well-formed request line, so a plain socket is
        // needed to claim HTTP/1.0.
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, _server.port());
        QVERIFY(socket.waitForConnected(5000));
        socket.write("GET /api/ip/list HTTP/1.0\r\nlang: en\r\n\r\n");
        // The demo answers and closes the connection.
        QTRY_COMPARE(socket.state(), QAbstractSocket::UnconnectedState);
        // What arrived before the connection closed stays in the socket's buffer and can still be
        // read.
        QVERIFY(socket.readAll().startsWith("HTTP/1.1 400 "));
        QCOMPARE(_server.unexpectedRequests().size(), 1);
        QCOMPARE(_server.unexpectedRequests().first().reason, "malformed HTTP request: not HTTP/1.1");
    }

    void stopAcceptsOnlyWhatStartHandedOutAndOnlyOnce() {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // Picks the first line that the seller knows and that has not expired. The samples must
        // hold such a line, which sampleLinksAreTheSampleLinesOnLoopback checks with its count of
        // running ones.
        const auto live =
            std::find_if(_server.lines().cbegin(), _server.lines().cend(),
                         [&](const DemoLine& line) { return line.knownToSeller && line.endTime > now; });
        const RawAnswer started = send("POST", "/api/accelerate/start",
                                       QJsonDocument(QJsonObject{{"feature", live->feature}}).toJson());
        // This is the code inside the JSON body, which is separate from the HTTP status compared
        // further down.
        QCOMPARE(started.body.value("code").toInt(), 200);
        // The data of the start answer is sent back unchanged as the stop body, so it must hold
        // exactly what the stop endpoint accepts.
        const QByteArray report = QJsonDocument(started.body.value("data").toObject()).toJson();

        QCOMPARE(send("POST", "/api/accelerate/stop", report).body.value("code").toInt(), 200);
        QVERIFY(_server.unexpectedRequests().isEmpty());
        // The first stop used the report up. The same bytes are now refused and recorded as
        // unexpected.
        QCOMPARE(send("POST", "/api/accelerate/stop", report).status, 400);
        QCOMPARE(_server.unexpectedRequests().size(), 1);
    }

    void switchesAndRecordsAreReachableOverHttp() {
        // Switches one endpoint to a failure. The path is given without the /api prefix, and no
        // identity headers are sent.
        QCOMPARE(send("POST", "/__demo/mode", R"({"path":"/ip/getIpAddressAndRegion","mode":"http-500"})", {})
                     .status,
                 200);
        QCOMPARE(send("GET", "/api/ip/getIpAddressAndRegion").status, 500);
        QCOMPARE(
            send("POST", "/__demo/mode", R"({"path":"/ip/getIpAddressAndRegion","mode":"bogus"})", {}).status,
            400);

        // The records are read over HTTP here, as a test in another process would have to do, and
        // not from the server object.
        const RawAnswer records = send("GET", "/__demo/requests", {}, {});
        const QJsonArray requests = records.body.value("data").toObject().value("requests").toArray();
        QCOMPARE(requests.size(), 1); // the control path itself is not recorded
        QCOMPARE(requests.first().toObject().value("path").toString(), "/api/ip/getIpAddressAndRegion");
        QCOMPARE(requests.first().toObject().value("headers").toObject().value("lang").toString(), "en");

        // Reset undoes both things: the endpoint answers 200 again, and the only request on record
        // is the one made after it.
        QCOMPARE(send("POST", "/__demo/reset", {}, {}).status, 200);
        QCOMPARE(send("GET", "/api/ip/getIpAddressAndRegion").status, 200);
        QCOMPARE(_server.requests().size(), 1);
    }

    void sampleLinksAreTheSampleLinesOnLoopback() {
        QFile file(VELMO_SAMPLE_LINKS_FILE);
        QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString committed = QString::fromUtf8(file.readAll());
        QCOMPARE(committed,
                 _server.sampleLinksText()); // regenerate with --links-file when the samples change

        const QList<ConnectionUnit> units = SocksUtil::parseValidConnections(committed);
        // Equal counts show that the client's parser dropped none of the links. The loop below
        // also relies on both lists having the same order.
        QCOMPARE(units.size(), _server.lines().size());
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        int expired = 0, running = 0, unknown = 0;
        for (int i = 0; i < units.size(); ++i) {
            const DemoLine& line = _server.lines()[i];
            QCOMPARE(units[i], clientUnit(line.unit));
            // Loopback addresses keep anything that uses the samples from connecting to another
            // computer.
            QVERIFY(QHostAddress(units[i].ip).isLoopback());
            // Asked first, so a line the seller does not know counts as unknown whatever its end
            // time says.
            if (!line.knownToSeller)
                ++unknown;
            else if (line.endTime < now)
                ++expired;
            else
                ++running;
        }
        // Each of the three states must occur at least once, measured against today's clock, or
        // tests that need one would have no line to use.
        QVERIFY(expired > 0 && running > 0 && unknown > 0);
    }

    // The demo keeps its fingerprints as written-down text, so a change in the client's computation
    // shows here instead of passing every end-to-end test on both sides at once.
    void sampleFingerprintsAreTheClientsOwn() {
        // The fingerprint depends on the address, port, user name and password alone, as nothing
        // else of the line is handed to the client's function.
        for (const DemoLine& line : _server.lines())
            QCOMPARE(LineFeatureUtil::generateLineFeature(clientUnit(line.unit)), line.feature);
    }
};

VELMO_TEST_MAIN(DemoApiTest, QCoreApplication)
#include "demo_api_test.moc"
