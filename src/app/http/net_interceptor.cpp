#include "http/net_interceptor.h"

#include "http/error_handler.h"

#include <QJsonObject>
#include <QVariant>

#include <limits>

namespace {

// An integer in JSON's own sense: 200, not 200.0 nor "200".
std::optional<int> strictInteger(const QJsonValue& value) {
    const QVariant number = value.toVariant();
    if (number.typeId() != QMetaType::LongLong)
        return std::nullopt;
    const qlonglong integer = number.toLongLong();
    if (integer < std::numeric_limits<int>::min() || integer > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(integer);
}

// A present header with an empty value when the device could not tell it: the API sees every header
// on every request.
// (A null value would make Qt drop the header.)
QByteArray headerValue(const std::optional<QString>& value) {
    const QByteArray bytes = value.value_or(QString()).toUtf8();
    return bytes.isNull() ? QByteArray("") : bytes;
}

// Takes the envelope off into `response`, member by member, so that a failure leaves what was read
// before it. False when the body is not an envelope.
bool unwrapEnvelope(const QJsonValue& body, ExResponse& response) {
    if (!body.isObject())
        return false;
    const QJsonObject envelope = body.toObject();

    const QJsonValue code = envelope.value(QLatin1String("code"));
    if (code.isUndefined() || code.isNull()) {
        response.statusCode = std::nullopt;
    } else if (const std::optional<int> integer = strictInteger(code)) {
        response.statusCode = integer;
    } else {
        return false;
    }

    const QJsonValue message = envelope.value(QLatin1String("msg"));
    if (message.isUndefined() || message.isNull()) {
        response.statusMessage = std::nullopt;
    } else if (message.isString()) {
        response.statusMessage = message.toString();
    } else {
        return false;
    }

    response.data = envelope.value(QLatin1String("data"));
    return true;
}

} // namespace

NetInterceptor::NetInterceptor(ApiIdentityProvider identity) : identity_(std::move(identity)) {}

void NetInterceptor::onRequest(QNetworkRequest& request) const {
    const ApiIdentity identity = identity_ ? identity_() : ApiIdentity{};
    request.setRawHeader("deviceId", headerValue(identity.deviceId));
    request.setRawHeader("deviceType", headerValue(identity.deviceType));
    request.setRawHeader("AppVersion", headerValue(identity.appVersion));
    request.setRawHeader("channelName", headerValue(identity.channelName));
    request.setRawHeader("lang", "en");
}

ExResponse NetInterceptor::onResponse(HttpAnswer answer) const {
    ExResponse response;
    response.statusCode = answer.httpStatus;
    response.statusMessage = answer.reasonPhrase;
    response.data = answer.body;
    response.uri = answer.uri;
    unwrapEnvelope(answer.body, response);
    // Whether or not the body was an envelope, the code and message read so far decide: a JSON list or
    // a captive portal's page with HTTP 200 reaches the caller as it is and without a report, and a
    // readable code followed by an unreadable "msg" is reported with the HTTP reason.
    if (response.isNotOk())
        ErrorHandler::handle(response.statusMessage, response.uri);
    return response;
}

ExResponse NetInterceptor::onError(HttpAnswer answer) const {
    std::optional<QString> message;
    if (answer.body.isObject()) {
        // A "msg" that is not a string tells the user nothing: the toast then says "Error".
        const QJsonValue text = answer.body.toObject().value(QLatin1String("msg"));
        if (text.isString())
            message = text.toString();
    }
    ErrorHandler::handle(message, answer.uri);

    ExResponse response;
    response.statusCode = answer.httpStatus;
    response.statusMessage = message;
    response.data = QJsonValue::Undefined;
    response.uri = answer.uri;
    return response;
}
