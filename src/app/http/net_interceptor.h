#pragma once

#include "utils/ext/ex_http.h"

#include <QJsonValue>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

// Who is calling, as the seller's API wants to know it on every request. A value the device could
// not tell (the device type and channel off Windows, a build without a version) is absent.
struct ApiIdentity {
    QString deviceId;
    std::optional<QString> deviceType;
    std::optional<QString> appVersion;
    std::optional<QString> channelName;
};

// Read before every request, so that the device id can be created by the first one.
using ApiIdentityProvider = std::function<ApiIdentity()>;

// What arrived for one request, before the envelope is taken off. `body` is Undefined when nothing
// arrived or it could not be decoded as JSON.
struct HttpAnswer {
    std::optional<int> httpStatus;
    QJsonValue body = QJsonValue::Undefined;
    QUrl uri; // after any redirects
    // The status line's reason ("OK"): the status message until the envelope's "msg" replaces it.
    std::optional<QString> reasonPhrase;
};

// The hooks every request and answer of the API client pass through.
class NetInterceptor {
public:
    explicit NetInterceptor(ApiIdentityProvider identity);

    // Sets the identity headers, replacing any of the same name.
    void onRequest(QNetworkRequest& request) const;
    // An answer with an HTTP status in 200-299: takes off the envelope and reports an API failure. A
    // body that is not JSON comes as a string and, like any body that is no envelope, is handed on as
    // it is.
    ExResponse onResponse(HttpAnswer answer) const;
    // A transport failure: reports it and resolves it into an ordinary answer without data.
    // `answer.httpStatus` is the status to hand on (none when the failure was not an HTTP status).
    ExResponse onError(HttpAnswer answer) const;

private:
    ApiIdentityProvider identity_;
};
