/*
 * Reads the exit IP answer leniently: a member of the wrong type does not reject the record but
 * becomes absent and leaves an error in the log. Both readers test the type first and call
 * reportUnexpected only when that test fails.
 */
#include "models/ip_query_result.h"

#include "utils/commons.h"

namespace {

void reportUnexpected(const QJsonValue& value, const QString& key, const char* expected) {
    // Missing and null are ordinary absences and are not logged; the text "true" for isMainland
    // is.
    if (!value.isUndefined() && !value.isNull())
        commons::log.error(QStringLiteral("Exit IP answer: \"%1\" is not %2, taken as absent")
                               .arg(key, QLatin1String(expected)));
}

std::optional<QString> optionalString(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isString())
        return value.toString();
    reportUnexpected(value, key, "a string");
    return std::nullopt;
}

std::optional<bool> optionalBool(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isBool())
        return value.toBool();
    reportUnexpected(value, key, "a boolean");
    return std::nullopt;
}

} // namespace

IpQueryResult IpQueryResult::fromJson(const QJsonObject& json) {
    return IpQueryResult{
        optionalString(json, QStringLiteral("ipAddress")),
        optionalString(json, QStringLiteral("region")),
        optionalBool(json, QStringLiteral("isMainland")),
    };
}
