/*
 * Runs a small HTTP server on loopback that checks API requests strictly and answers them with
 * sample data or a chosen failure. Bytes from a socket gather in buffers_ until one request is
 * complete; _handle then passes control paths to _handleControl and records other requests before
 * checking path, headers and endpoint. _route gives either the normal answer or a reason for
 * refusal, and _answer sends that answer or what the path's mode puts in its place. Everything is
 * driven by Qt signals and timers, so the thread needs a running event loop.
 */
#include "demo_api_server.h"

#include "http_answer_writer.h"

#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

namespace {

const QString kBasePath = QStringLiteral("/api");
const QString kRedirectedPrefix = QStringLiteral("/redirected");
const QString kControlPrefix = QStringLiteral("/__demo/");

QByteArray toBytes(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The code in here is separate from the HTTP status. A default QJsonValue() as data is written as
// null, so the key stays present.
QJsonObject envelope(int code, const QJsonValue& message, const QJsonValue& data) {
    return QJsonObject{
        {QStringLiteral("code"), code}, {QStringLiteral("msg"), message}, {QStringLiteral("data"), data}};
}

std::optional<QJsonObject> jsonObjectBody(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QJsonObject requestToJson(const DemoRequest& request) {
    QJsonObject headers;
    for (auto it = request.headers.begin(); it != request.headers.end(); ++it)
        headers.insert(QString::fromLatin1(it.key()), QString::fromUtf8(it.value()));
    return QJsonObject{
        {QStringLiteral("method"), QString::fromLatin1(request.method)},
        {QStringLiteral("path"), request.path},
        {QStringLiteral("query"), request.query},
        {QStringLiteral("headers"), headers},
        {QStringLiteral("body"), QString::fromUtf8(request.body)},
    };
}

// Accepts lower-case hex only. The third group must start with 4 and the fourth with 8, 9, a or b:
// 00000000-0000-4000-8000-000000000000 passes, but not with 1000 as its third group.
bool isUuidV4(const QByteArray& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(QString::fromLatin1(text)).hasMatch();
}

} // namespace

// The expiry times are fixed once here from the current clock; reset() does not renew them.
DemoApiServer::DemoApiServer(QObject* parent)
    : QObject(parent), lines_(demo_catalog::sampleLines(QDateTime::currentMSecsSinceEpoch())) {
    connect(&server_, &QTcpServer::newConnection, this, &DemoApiServer::_onConnection);
}

bool DemoApiServer::listen(quint16 port) {
    return server_.listen(QHostAddress::LocalHost, port);
}

QString DemoApiServer::errorString() const {
    return server_.errorString();
}

quint16 DemoApiServer::port() const {
    return server_.serverPort();
}

QUrl DemoApiServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(kBasePath));
}

// Normal is stored as no entry at all, which matches the default that _handle passes to
// modes_.value(). The key is the path as requested below /api, so /ip/list and /redirected/ip/list
// can have different modes.
void DemoApiServer::setMode(const QString& path, DemoMode mode) {
    if (mode == DemoMode::normal)
        modes_.remove(path);
    else
        modes_.insert(path, mode);
}

// Leaves openReports_ and the sample lines alone: a report handed out before a reset can still be
// stopped after it.
void DemoApiServer::reset() {
    modes_.clear();
    requests_.clear();
    faults_.clear();
    lastOversizedBodyBytes_ = -1;
}

QString DemoApiServer::sampleLinksText() const {
    return demo_catalog::sampleLinksText(lines_);
}

void DemoApiServer::_onConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        // A buffers_ entry means that this socket's request is still being read; _onReadable
        // removes it once the request is complete or malformed.
        buffers_.insert(socket, {});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        // deleteLater() is used because this runs inside a signal of the same socket. Deleting the
        // socket also cancels a slow answer still waiting for it.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            buffers_.remove(socket);
            socket->deleteLater();
        });
    }
}

void DemoApiServer::_onReadable(QTcpSocket* socket) {
    auto buffer = buffers_.find(socket);
    if (buffer == buffers_.end())
        return; // one request per connection; anything after it is ignored
    buffer->append(socket->readAll());
    const HttpRequestRead read = readHttpRequest(*buffer);
    if (read.status == HttpRequestRead::Status::needMore)
        return;
    // Removed before the request is handled: later bytes on this socket then find no buffer and
    // are ignored. The iterator must not be used after this.
    buffers_.erase(buffer);
    if (read.status == HttpRequestRead::Status::malformed) {
        // _handle, which records the well-formed requests, is not reached from here, so this one
        // is recorded separately.
        requests_.append(read.request);
        _refuse(socket, read.request, QStringLiteral("malformed HTTP request: ") + read.problem);
        return;
    }
    _handle(socket, read.request);
}

void DemoApiServer::_handle(QTcpSocket* socket, const DemoRequest& request) {
    // Control calls are taken out before recording, so asking for the records does not change
    // them.
    if (request.path.startsWith(kControlPrefix)) {
        _handleControl(socket, request);
        return;
    }
    requests_.append(request);
    // The slash matters: /apix is refused here, while /api alone passes this check with an empty
    // endpoint, which matches nothing in _route.
    if (request.path != kBasePath && !request.path.startsWith(kBasePath + QLatin1Char('/'))) {
        _refuse(socket, request, QStringLiteral("unknown path %1").arg(request.path));
        return;
    }
    // For /api/redirected/ip/list, relativePath is /redirected/ip/list and selects the mode, while
    // endpoint is /ip/list and selects the answer. A followed redirect thus gets the normal data
    // unless a mode is set for the redirected path as well.
    const QString relativePath = request.path.mid(kBasePath.size());
    const QString endpoint = relativePath.startsWith(kRedirectedPrefix + QLatin1Char('/'))
                                 ? relativePath.mid(kRedirectedPrefix.size())
                                 : relativePath;
    if (const std::optional<QString> problem = _checkHeaders(request)) {
        _refuse(socket, request, *problem);
        return;
    }
    // Routing comes before the mode, so a request that breaks the rules gets a 400 whatever mode
    // is set, and a start or stop changes openReports_ even when a failure is sent in place of its
    // answer.
    const std::variant<Answer, QString> routed = _route(request, endpoint, socket);
    if (const QString* problem = std::get_if<QString>(&routed)) {
        _refuse(socket, request, *problem);
        return;
    }
    _answer(socket, request, relativePath, modes_.value(relativePath, DemoMode::normal),
            std::get<Answer>(routed));
}

// Reports the first problem only. The lookups use lower-case names and so rely on the request's
// headers being keyed that way. For deviceType, AppVersion and channelName presence is enough.
std::optional<QString> DemoApiServer::_checkHeaders(const DemoRequest& request) const {
    for (const QByteArray name : {"deviceId", "deviceType", "AppVersion", "channelName", "lang"}) {
        if (!request.headers.contains(name.toLower()))
            return QStringLiteral("header \"%1\" missing").arg(QString::fromLatin1(name));
    }
    if (!isUuidV4(request.headers.value("deviceid")))
        return QStringLiteral("header \"deviceId\" is not a version 4 UUID");
    if (request.headers.value("lang") != "en")
        return QStringLiteral("header \"lang\" is not \"en\"");
    return std::nullopt;
}

// Shape checks shared by a method come first, then the endpoint is matched. A QString result makes
// _handle record a fault and send a 400; an Answer does not, even when its envelope carries an
// error code.
std::variant<DemoApiServer::Answer, QString>
DemoApiServer::_route(const DemoRequest& request, const QString& endpoint, QTcpSocket* socket) {
    const auto ok = [](const QJsonValue& data) {
        return Answer{200, envelope(200, QStringLiteral("success"), data)};
    };
    const QString call = QString::fromLatin1(request.method) + QLatin1Char(' ') + endpoint;

    if (request.method == "POST") {
        if (!request.headers.value("content-type").startsWith("application/json"))
            return QStringLiteral("%1: body not declared as application/json").arg(call);
        if (!request.query.isEmpty())
            return QStringLiteral("%1: unexpected query").arg(call);
        const std::optional<QJsonObject> body = jsonObjectBody(request.body);
        if (!body)
            return QStringLiteral("%1: body is not a JSON object").arg(call);

        if (endpoint == QLatin1String("/ip/list")) {
            const QJsonValue list = body->value(QLatin1String("featureList"));
            // A missing key reads as undefined, which is not an array, so featureList must be the
            // one key. An empty array is accepted.
            if (body->size() != 1 || !list.isArray())
                return QStringLiteral("%1: body must be {\"featureList\": [...]}").arg(call);
            QStringList features;
            for (const QJsonValue& feature : list.toArray()) {
                if (!feature.isString())
                    return QStringLiteral("%1: \"featureList\" holds a non-string").arg(call);
                features.append(feature.toString());
            }
            return ok(demo_catalog::ipListData(lines_, features));
        }

        if (endpoint == QLatin1String("/accelerate/start")) {
            const QJsonValue feature = body->value(QLatin1String("feature"));
            if (body->size() != 1 || !feature.isString())
                return QStringLiteral("%1: body must be {\"feature\": \"...\"}").arg(call);
            const auto line = std::find_if(lines_.cbegin(), lines_.cend(), [&](const DemoLine& candidate) {
                return candidate.knownToSeller && candidate.feature == feature.toString();
            });
            // A line the seller does not know or that has run out is refused like the real API does,
            // inside the envelope; it is not a protocol fault.
            if (line == lines_.cend())
                return Answer{200, envelope(404, QStringLiteral("This line does not exist"), QJsonValue())};
            if (line->endTime < QDateTime::currentMSecsSinceEpoch())
                return Answer{200, envelope(410, QStringLiteral("This line has expired"), QJsonValue())};
            // Writes 64 random bits as 16 hex digits padded with zeros: 255 would give
            // acc-00000000000000ff.
            const QString reportId = QStringLiteral("acc-%1").arg(QRandomGenerator::global()->generate64(),
                                                                  16, 16, QLatin1Char('0'));
            openReports_.insert(reportId);
            return ok(QJsonObject{{QStringLiteral("accReportId"), reportId}});
        }

        if (endpoint == QLatin1String("/accelerate/stop")) {
            const QString reportId = body->value(QLatin1String("accReportId")).toString();
            // Comparing the whole object rejects extra keys. A number as the id also fails,
            // because toString() turns it into empty text and the rebuilt object then differs;
            // isEmpty() catches an id that really is empty text.
            if (*body != QJsonObject{{QStringLiteral("accReportId"), reportId}} || reportId.isEmpty())
                return QStringLiteral("%1: body is not a start report's data").arg(call);
            // remove() is both the check and the stop: it returns false for an id that is not
            // open, so stopping twice is a fault the second time.
            if (!openReports_.remove(reportId))
                return QStringLiteral("%1: report %2 was not handed out or is already stopped")
                    .arg(call, reportId);
            return ok(QJsonValue());
        }
        return QStringLiteral("%1: no such endpoint").arg(call);
    }

    if (request.method == "GET") {
        if (!request.body.isEmpty())
            return QStringLiteral("%1: unexpected body").arg(call);
        if (endpoint == QLatin1String("/ip/getIpAddressAndRegion")) {
            if (!request.query.isEmpty())
                return QStringLiteral("%1: unexpected query").arg(call);
            return ok(demo_catalog::exitIpData(socket->peerAddress().toString()));
        }
        if (endpoint == QLatin1String("/version/getVersionApp")) {
            const QUrlQuery query(request.query);
            const std::optional<QJsonObject> record =
                demo_catalog::versionRecord(query.queryItemValue(QStringLiteral("type")));
            // Counting the items refuses extra parameters: type=Linux&x=1 finds a record but has
            // two items. Without type the value is empty and no record is found.
            if (query.queryItems().size() != 1 || !record)
                return QStringLiteral("%1: query must be type=Windows or type=Linux").arg(call);
            return ok(*record);
        }
        return QStringLiteral("%1: no such endpoint").arg(call);
    }
    return QStringLiteral("%1: no such endpoint").arg(call);
}

void DemoApiServer::_refuse(QTcpSocket* socket, const DemoRequest& request, const QString& reason) {
    faults_.append(DemoFault{request, reason});
    http_answer_writer::writeWhole(socket, 400, toBytes(envelope(400, reason, QJsonValue())));
}

void DemoApiServer::_answer(QTcpSocket* socket, const DemoRequest& request, const QString& relativePath,
                            DemoMode mode, const Answer& answer) {
    namespace writer = http_answer_writer;
    const QByteArray normalBody = toBytes(answer.envelope);
    switch (mode) {
    case DemoMode::normal:
        writer::writeWhole(socket, answer.httpStatus, normalBody);
        return;
    case DemoMode::httpError:
        writer::writeWhole(
            socket, 500,
            toBytes(envelope(500, QStringLiteral("Internal server error, please try again later"),
                             QJsonValue())));
        return;
    // The HTTP status says success here and only the envelope carries the error.
    case DemoMode::envelopeUnauthorized:
        writer::writeWhole(
            socket, 200,
            toBytes(envelope(401, QStringLiteral("Login expired, please sign in again"), QJsonValue())));
        return;
    case DemoMode::emptyMessage:
        writer::writeWhole(socket, 200, toBytes(envelope(500, QString(), QJsonValue())));
        return;
    case DemoMode::okWithoutData:
        writer::writeWhole(socket, 200,
                           toBytes(QJsonObject{{QStringLiteral("code"), 200},
                                               {QStringLiteral("msg"), QStringLiteral("success")}}));
        return;
    case DemoMode::jsonList:
        writer::writeWhole(socket, 200, R"([{"code":500,"msg":"not an envelope"},1,"two"])");
        return;
    case DemoMode::jsonString:
        writer::writeWhole(socket, 200, R"("service under maintenance")");
        return;
    case DemoMode::notJson:
        writer::writeWhole(socket, 200, "<html><body><h1>502 Bad Gateway</h1></body></html>");
        return;
    case DemoMode::truncated:
        writer::writeTruncated(socket, normalBody);
        return;
    case DemoMode::slow:
        // With the socket as context the timer is dropped if the socket is deleted first. Status
        // and body are copied because answer is a reference that may not outlive this call.
        QTimer::singleShot(kSlowAnswerMs, socket, [socket, status = answer.httpStatus, normalBody] {
            http_answer_writer::writeWhole(socket, status, normalBody);
        });
        return;
    case DemoMode::trickle:
        writer::writeTrickle(socket, normalBody);
        return;
    case DemoMode::oversized:
        // Back to -1 until the writer reports, so a finished count can be told from one still
        // pending. QPointer becomes null when the server is destroyed, and a late report is then
        // ignored.
        lastOversizedBodyBytes_ = -1;
        writer::writeEndless(socket, kOversizedCapBytes,
                             [self = QPointer<DemoApiServer>(this)](qint64 bytes) {
                                 if (self)
                                     self->lastOversizedBodyBytes_ = bytes;
                             });
        return;
    case DemoMode::redirect: {
        // A type=Linux query on /version/getVersionApp gives
        // /api/redirected/version/getVersionApp?type=Linux. Status 307 asks the client to repeat
        // the same method and body, so a POST arrives as a POST.
        const QString target = kBasePath + kRedirectedPrefix + relativePath +
                               (request.query.isEmpty() ? QString() : QLatin1Char('?') + request.query);
        writer::writeWhole(socket, 307, toBytes(envelope(307, QStringLiteral("moved"), QJsonValue())),
                           {{"Location", QUrl::toPercentEncoding(target, "/?=&")}});
        return;
    }
    }
}

// Answers through done and bad rather than _refuse, so a mistaken control call gets a 400 but does
// not show up among the faults.
void DemoApiServer::_handleControl(QTcpSocket* socket, const DemoRequest& request) {
    const auto done = [socket](const QJsonValue& data) {
        http_answer_writer::writeWhole(socket, 200, toBytes(envelope(200, QStringLiteral("success"), data)));
    };
    const auto bad = [socket](const QString& why) {
        http_answer_writer::writeWhole(socket, 400, toBytes(envelope(400, why, QJsonValue())));
    };
    const QString command = request.path.mid(kControlPrefix.size());

    if (request.method == "POST" && command == QLatin1String("mode")) {
        const std::optional<QJsonObject> body = jsonObjectBody(request.body);
        // Without a JSON object the path stays empty and fails the slash test below. The path is
        // not compared with the known endpoints.
        const QString path = body ? body->value(QLatin1String("path")).toString() : QString();
        const std::optional<DemoMode> mode =
            body ? demoModeFromName(body->value(QLatin1String("mode")).toString()) : std::nullopt;
        if (!path.startsWith(QLatin1Char('/')) || !mode) {
            bad(QStringLiteral("body must be {\"path\": \"/ip/list\", \"mode\": one of %1}")
                    .arg(demoModeNames().join(QStringLiteral(", "))));
            return;
        }
        setMode(path, *mode);
        done(QJsonValue());
        return;
    }
    if (request.method == "POST" && command == QLatin1String("reset")) {
        reset();
        done(QJsonValue());
        return;
    }
    if (request.method == "GET" && command == QLatin1String("requests")) {
        QJsonArray requests;
        for (const DemoRequest& recorded : requests_)
            requests.append(requestToJson(recorded));
        QJsonArray unexpected;
        for (const DemoFault& fault : faults_) {
            QJsonObject entry = requestToJson(fault.request);
            entry.insert(QStringLiteral("reason"), fault.reason);
            unexpected.append(entry);
        }
        done(QJsonObject{{QStringLiteral("requests"), requests}, {QStringLiteral("unexpected"), unexpected}});
        return;
    }
    bad(QStringLiteral("unknown control request %1 %2")
            .arg(QString::fromLatin1(request.method), request.path));
}
