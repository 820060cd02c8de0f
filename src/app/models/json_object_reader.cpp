/*
 * Reads typed members of one JSON object without throwing. The required accessors pass a type test
 * to member(), which returns the value or records a failure through fail(), and they then convert
 * the result. A neutral value alone does not tell a failure from real data, so the outcome rests
 * on the shared error text.
 */
#include "models/json_object_reader.h"

#include <utility>

namespace {

bool isWholeNumber(const QJsonValue& value) {
    // toInteger falls back to its default for anything that is not a whole qint64, so asking with two
    // different defaults tells a real 0 from a failed conversion.
    return value.isDouble() && value.toInteger(0) == value.toInteger(1);
}

} // namespace

JsonObjectReader::JsonObjectReader(const QJsonObject& object, QString what)
    : object_(object), what_(std::move(what)) {}

QJsonValue JsonObjectReader::member(QLatin1String key, bool ok(const QJsonValue&), const char* expected) {
    // A missing key yields Undefined, which no type test accepts, so missing and mistyped members
    // take the same path.
    const QJsonValue value = object_.value(key);
    if (ok(value))
        return value;
    fail(key, QStringLiteral("is missing or not %1").arg(QLatin1String(expected)));
    // This null value converts to the neutral result of each accessor: empty text, 0, false, or an
    // empty object or array.
    return {};
}

QString JsonObjectReader::string(QLatin1String key) {
    return member(
               key, [](const QJsonValue& v) { return v.isString(); }, "a string")
        .toString();
}

qint64 JsonObjectReader::integer(QLatin1String key) {
    return member(key, isWholeNumber, "an integer").toInteger();
}

std::optional<qint64> JsonObjectReader::optionalInteger(QLatin1String key) {
    const QJsonValue value = object_.value(key);
    // Checked here instead of through member(), which would record null and missing as failures.
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!isWholeNumber(value)) {
        fail(key, QStringLiteral("is neither null nor an integer"));
        return std::nullopt;
    }
    return value.toInteger();
}

bool JsonObjectReader::boolean(QLatin1String key) {
    return member(
               key, [](const QJsonValue& v) { return v.isBool(); }, "a boolean")
        .toBool();
}

QJsonObject JsonObjectReader::object(QLatin1String key) {
    return member(
               key, [](const QJsonValue& v) { return v.isObject(); }, "an object")
        .toObject();
}

QJsonArray JsonObjectReader::array(QLatin1String key) {
    return member(
               key, [](const QJsonValue& v) { return v.isArray(); }, "an array")
        .toArray();
}

void JsonObjectReader::fail(QLatin1String key, const QString& why) {
    // First means first in the order the caller reads, not in the JSON. The text is never empty,
    // so an empty error_ can stand for no failure.
    if (error_.isEmpty())
        error_ = QStringLiteral("%1 member \"%2\" %3").arg(what_, key, why);
}
