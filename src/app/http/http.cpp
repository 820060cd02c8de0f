/*
 * Sends API requests as coroutines and turns every outcome into an ExResponse. get and post both
 * lead to _send, which builds the request from a copy of the settings, lets the interceptor add
 * the identity headers, gathers the body under two timers and a size limit, then sorts the result
 * into abandoned, HTTP failure, transport failure or success. The interceptor makes the final
 * answer in each case. Settings must be installed through configure first; a request made earlier
 * is reported and answered as an error.
 */
#include "http/http.h"

#include "utils/app_config.h"
#include "utils/commons.h"
#include "utils/unhandled_error.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QTimer>

#include <memory>
#include <stdexcept>

namespace {

// What one reply has taken in so far, shared with the reply's signal handlers.
struct Transfer {
    // Holds at most maxBodyBytes + 1 bytes; the extra byte is what shows that the limit was
    // passed.
    QByteArray body;
    // Set when the client itself stopped the transfer (a time-out, the deadline, an oversized body).
    std::optional<QString> abandonedBecause;
};

bool isSuccessStatus(int status) {
    return status >= 200 && status <= 299;
}

// Qt reports an HTTP error status as one of these; any other error means the answer (if there was
// one) did not arrive whole, so its body cannot be trusted.
bool failureIsTheStatusItself(QNetworkReply::NetworkError error) {
    // A 404, for instance, arrives as ContentNotFoundError, inside the first range, and a 503
    // falls in the last one. A connection closed midway lies outside them all, even if a status
    // line had been received.
    return (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError ||
           (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
}

// Any JSON text, including a bare string or number, which QJsonDocument alone refuses.
std::optional<QJsonValue> decodeJson(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());
    // Wrapping turns "ok" into ["ok"], which parses, and the element is taken out again. The size
    // check refuses an empty body, which becomes [], and text such as 1,2, which would parse as
    // two elements.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().first();
    return std::nullopt;
}

QByteArray encodeJson(const QJsonValue& value) {
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // The same trick in reverse: 5 is written as [5] and the brackets are cut off. An undefined
    // value is sent as null.
    const QByteArray wrapped =
        QJsonDocument(QJsonArray{value.isUndefined() ? QJsonValue() : value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QUrl endpointUrl(const QUrl& base, const QString& path, const QUrlQuery& query) {
    QUrl url = base;
    QString basePath = base.path();
    // Exactly one slash joins the two parts: a base path of /api/ with either users or /users
    // gives /api/users.
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + (path.startsWith(QLatin1Char('/')) ? path : QLatin1Char('/') + path));
    // A null string removes the query altogether, so no lone question mark is left at the end. A
    // given query is already percent-encoded, hence the strict mode, which takes it without
    // correcting it.
    url.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return url;
}

QString logUri(const QUrl& uri) {
    return uri.toString(QUrl::RemoveUserInfo);
}

QString headersText(const QNetworkRequest& request) {
    QJsonObject headers;
    for (const QByteArray& name : request.rawHeaderList())
        headers.insert(QString::fromLatin1(name), QString::fromUtf8(request.rawHeader(name)));
    return QString::fromUtf8(QJsonDocument(headers).toJson(QJsonDocument::Compact));
}

QString statusText(const std::optional<int>& status) {
    return status ? QString::number(*status) : QStringLiteral("null");
}

} // namespace

// Not a coroutine itself: it passes on the task of _send. The arguments travel by value into that
// coroutine's frame, so the caller's own strings may be gone before the answer comes.
QCoro::Task<ExResponse> ApiClient::get(QString path, QUrlQuery query) {
    return _send("GET", std::move(path), std::move(query), std::nullopt);
}

QCoro::Task<ExResponse> ApiClient::post(QString path, QJsonValue body) {
    return _send("POST", std::move(path), {}, encodeJson(body));
}

void ApiClient::configure(ApiClientOptions options) {
    // The manager is made once and kept across later calls, so requests under way are not cut off
    // by new settings. The application object owns it, so that object must exist by now; the
    // QPointer turns null when the manager is deleted with it.
    if (!network_)
        network_ = new QNetworkAccessManager(QCoreApplication::instance());
    // Qt's defaults stay: certificates are verified and redirects never go from https to http.
    options_ = std::move(options);
}

ApiIdentity ApiClient::identity() const {
    // Settings without an identity provider throw as well, whereas a request made with them goes
    // out with an empty identity.
    if (!options_ || !options_->identity)
        throw std::logic_error("API identity asked for before configureApiClient");
    return options_->identity();
}

QCoro::Task<ExResponse> ApiClient::_send(QByteArray method, QString path, QUrlQuery query,
                                         std::optional<QByteArray> body) {
    // The manager can also be missing after configure, once the application object has been
    // destroyed.
    if (!options_ || !network_) {
        unhandled_error::report(QStringLiteral("API request before configureApiClient: ") + path);
        co_return NetInterceptor({}).onError(
            HttpAnswer{std::nullopt, QJsonValue::Undefined, QUrl(path), std::nullopt});
    }
    // A later configure() leaves requests already under way as they started.
    const ApiClientOptions options = *options_;
    const NetInterceptor interceptor(options.identity);
    // Declared outside the try block because the fallback answer at the end still needs its URL.
    QNetworkRequest request(endpointUrl(options.baseUrl, path, query));
    std::optional<ExResponse> response;

    try {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        request.setRawHeader("Accept", "application/json");
        // This limit is on silence, not on total time: Qt restarts it whenever data moves and
        // cancels the reply when it runs out.
        request.setTransferTimeout(int(options.receiveTimeout.count()));
        interceptor.onRequest(request);
        commons::log.debug(
            QStringLiteral("HTTP request %1 %2 headers %3")
                .arg(QString::fromLatin1(method), logUri(request.url()), headersText(request)));

        QNetworkReply* reply = body ? network_->post(request, *body) : network_->get(request);
        const QPointer<QNetworkReply> replyGuard(reply);
        // Runs on every way out, exceptions included. The timers below are children of the reply
        // and go with it. The guard covers a reply that was already deleted, as happens when its
        // manager goes first.
        const auto release = qScopeGuard([replyGuard] {
            if (replyGuard)
                replyGuard->deleteLater();
        });
        const auto transfer = std::make_shared<Transfer>();
        const qint64 maxBodyBytes = options.maxBodyBytes;
        const auto abandon = [transfer, replyGuard](QString reason) {
            // The first reason wins, so a timer that fires after an oversized body does not
            // overwrite the explanation.
            if (transfer->abandonedBecause)
                return;
            // Must be set before abort, which can emit finished at once and so resume the code
            // that waits for the reply and reads this reason.
            transfer->abandonedBecause = std::move(reason);
            if (replyGuard)
                replyGuard->abort();
        };
        const auto tooLarge = [maxBodyBytes] {
            return QStringLiteral("answer larger than %1 bytes").arg(maxBodyBytes);
        };

        auto* connectTimer = new QTimer(reply);
        connectTimer->setSingleShot(true);
        QObject::connect(connectTimer, &QTimer::timeout, reply, [abandon, options] {
            abandon(QStringLiteral("not connected within %1 ms").arg(options.connectTimeout.count()));
        });
        // Either signal ends the connect phase: the request was sent, or headers came back. From
        // then on only the receive time-out and the deadline apply.
        QObject::connect(reply, &QNetworkReply::requestSent, connectTimer, &QTimer::stop);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, connectTimer, &QTimer::stop);
        connectTimer->start(options.connectTimeout);

        auto* deadlineTimer = new QTimer(reply);
        deadlineTimer->setSingleShot(true);
        QObject::connect(deadlineTimer, &QTimer::timeout, reply, [abandon, options] {
            abandon(QStringLiteral("no complete answer within %1 ms").arg(options.deadline.count()));
        });
        // Nothing stops this timer while the answer comes in; it ends only with the reply that
        // owns it.
        deadlineTimer->start(options.deadline);

        // The body is taken in as it arrives, so that an oversized one is stopped at the limit instead
        // of being held in memory whole.
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                         [reply, abandon, tooLarge, maxBodyBytes] {
                             // A declared length over the limit ends the transfer before the body
                             // is collected. An answer without a length is caught by the count in
                             // the readyRead handler.
                             const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
                             if (length.isValid() && length.toLongLong() > maxBodyBytes)
                                 abandon(tooLarge());
                         });
        QObject::connect(reply, &QNetworkReply::readyRead, reply,
                         [reply, transfer, abandon, tooLarge, maxBodyBytes] {
                             if (transfer->abandonedBecause)
                                 return;
                             // Asks for one byte more than may be kept. With the default limit of
                             // 8388608 and 8388000 bytes held, it reads at most 609; getting all
                             // of them makes 8388609, which is too large, while a body of exactly
                             // the limit passes.
                             transfer->body += reply->read(maxBodyBytes + 1 - transfer->body.size());
                             if (transfer->body.size() > maxBodyBytes)
                                 abandon(tooLarge());
                         });

        // Resumes when the reply has finished, whether well or badly. A network failure does not
        // throw here; it is read from the reply below.
        co_await reply;

        // Takes in what was still unread when the reply finished. The reason is set directly,
        // since there is no transfer left to abort.
        if (!transfer->abandonedBecause && reply->bytesAvailable() > 0) {
            transfer->body += reply->read(maxBodyBytes + 1 - transfer->body.size());
            if (transfer->body.size() > maxBodyBytes)
                transfer->abandonedBecause = tooLarge();
        }

        // After a redirect this is the final address, not the one first asked for.
        const QUrl uri = reply->url();
        const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Absent when no status line arrived, as with a refused connection or a failed name
        // lookup.
        const std::optional<int> httpStatus =
            statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
        const QNetworkReply::NetworkError error = reply->error();
        const auto transportFailure = [&](const QString& reason, std::optional<int> status,
                                          QJsonValue failedBody) {
            commons::log.debug(QStringLiteral("HTTP failure %1: %2").arg(logUri(uri), reason));
            return interceptor.onError(HttpAnswer{status, failedBody, uri, std::nullopt});
        };

        // Tested first because abort leaves a cancelled reply, which the later branch would
        // explain as a receive time-out, and a 200 status may already have come in.
        if (transfer->abandonedBecause) {
            response = transportFailure(*transfer->abandonedBecause, std::nullopt, QJsonValue::Undefined);
        } else if (httpStatus && !isSuccessStatus(*httpStatus)) {
            // Only a body that arrived whole is decoded, so that the interceptor can show the
            // server's "msg". A 404 whose body was cut off keeps its status but goes on without a
            // body.
            const QJsonValue failedBody = failureIsTheStatusItself(error)
                                              ? decodeJson(transfer->body).value_or(QJsonValue::Undefined)
                                              : QJsonValue::Undefined;
            response =
                transportFailure(QStringLiteral("HTTP status %1").arg(*httpStatus), httpStatus, failedBody);
        } else if (error != QNetworkReply::NoError) {
            // A failure after a 2xx status line (a cut-off body) must not read as a success.
            // Only Qt's transfer time-out cancels a reply that the client did not abandon itself.
            const QString reason =
                error == QNetworkReply::OperationCanceledError
                    ? QStringLiteral("nothing received for %1 ms").arg(options.receiveTimeout.count())
                    : reply->errorString();
            // The status is withheld even if a 2xx one was received, since that answer never
            // became complete.
            response = transportFailure(reason, std::nullopt, QJsonValue::Undefined);
        } else {
            // A body that is not JSON (a captive portal's login page) goes on as text: what it means is
            // the caller's to judge, and with HTTP 200 it is no failure of the API.
            const QJsonValue decoded =
                decodeJson(transfer->body).value_or(QJsonValue(QString::fromUtf8(transfer->body)));
            // Serves as the message until the envelope's own "msg" replaces it.
            const QVariant reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
            response = interceptor.onResponse(
                HttpAnswer{httpStatus, decoded, uri,
                           reason.isValid() ? std::optional<QString>(reason.toString()) : std::nullopt});
            // This is the code after unwrapping: HTTP 200 with a body of {"code":401} is logged as
            // 401.
            commons::log.debug(QStringLiteral("HTTP response %1 code %2")
                                   .arg(logUri(uri), statusText(response->statusCode)));
        }
    } catch (...) {
        // Callers are promised an answer, never an exception; the fault itself is ours to hear about.
        unhandled_error::report(std::current_exception());
    }
    // Still empty only if something threw before an answer was made. An exception after that
    // point, such as one from the log call, leaves the finished answer in place.
    if (!response)
        response =
            interceptor.onError(HttpAnswer{std::nullopt, QJsonValue::Undefined, request.url(), std::nullopt});
    co_return *response;
}

ApiClient& apiClient() {
    static ApiClient client;
    return client;
}

void configureApiClient(ApiIdentityProvider identity) {
    // Only the address and the identity are set here; the time-outs and the body limit keep the
    // defaults of ApiClientOptions.
    ApiClientOptions options;
    options.baseUrl = AppConfig::current().apiBaseUrl;
    options.identity = std::move(identity);
    apiClient().configure(std::move(options));
}

void configureApiClient(ApiClientOptions options) {
    apiClient().configure(std::move(options));
}
