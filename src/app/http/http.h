#pragma once

#include "http/net_interceptor.h"
#include "utils/ext/ex_http.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <optional>

// How the API client talks to the API. The defaults are those of the shipped client; tests shorten the
// time-outs so that a failure case does not take half a minute.
struct ApiClientOptions {
    QUrl baseUrl;
    ApiIdentityProvider identity;
    // Until the request is on the wire.
    std::chrono::milliseconds connectTimeout{10'000};
    // Longest silence while waiting for the answer.
    std::chrono::milliseconds receiveTimeout{10'000};
    // The whole request, from the moment it is made to its last byte: a server that sends a byte now
    // and then never hits the receive time-out, and the user waits under the loading indicator for no
    // longer than the 10 seconds a request may take.
    std::chrono::milliseconds deadline{10'000};
    qint64 maxBodyBytes = 8 * 1024 * 1024;
};

// The one HTTP client of the seller's API. Requests never fail with an exception: every API or
// transport failure is logged, shown as a warning toast and handed back as an answer with isNotOk().
class ApiClient {
public:
    QCoro::Task<ExResponse> get(QString path, QUrlQuery query = {});
    QCoro::Task<ExResponse> post(QString path, QJsonValue body);

    void configure(ApiClientOptions options);
    // The settings requests are made with; absent before configure().
    std::optional<ApiClientOptions> options() const { return options_; }
    // Who is calling, as the next request will say it. Throws std::logic_error before configure().
    ApiIdentity identity() const;

private:
    QCoro::Task<ExResponse> _send(QByteArray method, QString path, QUrlQuery query,
                                  std::optional<QByteArray> body);

    std::optional<ApiClientOptions> options_;
    QPointer<QNetworkAccessManager> network_;
};

ApiClient& apiClient();

// Applies the client settings (base URL, JSON, time-outs) and installs the hooks; called once at start,
// by the start-up, which knows where the device's identity comes from.
void configureApiClient(ApiIdentityProvider identity);
// The same with settings of the caller's choosing.
void configureApiClient(ApiClientOptions options);
