#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

// The API's record of the newest published client version. Every field is optional.
struct CheckVersionModel {
    std::optional<qint64> id;
    // The newest version, compared with the running one.
    std::optional<QString> version;
    // The download page opened by the prompt's confirm button.
    std::optional<QString> address;
    // The release notes shown in the prompt.
    std::optional<QString> content;
    std::optional<QString> type;
    std::optional<QString> channelId;
    std::optional<qint64> status;
    std::optional<QString> createTime;
    std::optional<QString> updateTime;
    // 1 makes the update mandatory.
    std::optional<qint64> forceUpdate;
    std::optional<qint64> appType;
    // "operator" in JSON; the name is taken in C++.
    std::optional<QString> operator_;

    // Null or missing members are absent. A member of another type throws std::invalid_argument naming
    // it: a record the client cannot read fully is not acted on.
    static CheckVersionModel fromJson(const QJsonObject& json);
    // Compact JSON text with all twelve keys in the order above (QJsonObject would sort them); absent
    // fields are null.
    QByteArray toJson() const;

    friend bool operator==(const CheckVersionModel&, const CheckVersionModel&) = default;
};
