#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <optional>

// The answer every API call hands back, already unwrapped from the envelope {"code", "msg", "data"}.
// After a transport failure the status code is the HTTP status (none without an answer) and there is
// no data. Callers test success with isNotOk() only.
struct ExResponse {
    std::optional<int> statusCode;
    std::optional<QString> statusMessage;
    QJsonValue data = QJsonValue::Undefined; // Undefined: no data; Null: the envelope said null
    QUrl uri;

    bool isNotOk() const { return statusCode != 200; }
    bool hasData() const { return !data.isUndefined() && !data.isNull(); }
};
