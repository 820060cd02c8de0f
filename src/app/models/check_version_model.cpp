/*
 * Converts the version record from a JSON object and back into compact JSON text. Reading goes
 * member by member through two typed readers with one shared rule: a missing or null member gives
 * an absent field, a wrong type throws through failMember, so the caller gets either a full record
 * or an exception. Writing assembles the text by hand from an ordered table, encoding each key and
 * value on its own.
 */
#include "models/check_version_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

namespace {

[[noreturn]] void failMember(const QString& key, const char* expected) {
    throw std::invalid_argument(QStringLiteral("version record member \"%1\" is not %2")
                                    .arg(key, QLatin1String(expected))
                                    .toStdString());
}

std::optional<QString> readText(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        failMember(key, "a string");
    // An empty string counts as present, so it stays distinct from a null or missing member.
    return value.toString();
}

// A whole number within 64 bits; 1.0 counts, 1.5 does not.
std::optional<qint64> readInteger(const QJsonObject& json, const QString& key) {
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // toInteger falls back to its argument for anything that is not a whole qint64.
    if (!value.isDouble() || value.toInteger(0) != value.toInteger(1))
        failMember(key, "an integer");
    return value.toInteger();
}

QByteArray encode(const QJsonValue& value) {
    // QJsonDocument holds only an array or object at its top level, so a bare value is wrapped in
    // a one-element array and the brackets are cut off again: ["a"] gives "a", already quoted and
    // escaped by Qt.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// A default-constructed QJsonValue is null rather than undefined, so an absent field is still
// written, as null.
QJsonValue orNull(const std::optional<QString>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonValue orNull(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

CheckVersionModel CheckVersionModel::fromJson(const QJsonObject& json) {
    CheckVersionModel model;
    model.id = readInteger(json, QStringLiteral("id"));
    model.version = readText(json, QStringLiteral("version"));
    model.address = readText(json, QStringLiteral("address"));
    model.content = readText(json, QStringLiteral("content"));
    model.type = readText(json, QStringLiteral("type"));
    model.channelId = readText(json, QStringLiteral("channelId"));
    model.status = readInteger(json, QStringLiteral("status"));
    model.createTime = readText(json, QStringLiteral("createTime"));
    model.updateTime = readText(json, QStringLiteral("updateTime"));
    model.forceUpdate = readInteger(json, QStringLiteral("forceUpdate"));
    model.appType = readInteger(json, QStringLiteral("appType"));
    model.operator_ = readText(json, QStringLiteral("operator"));
    return model;
}

QByteArray CheckVersionModel::toJson() const {
    const std::pair<const char*, QJsonValue> members[] = {
        {"id", orNull(id)},
        {"version", orNull(version)},
        {"address", orNull(address)},
        {"content", orNull(content)},
        {"type", orNull(type)},
        {"channelId", orNull(channelId)},
        {"status", orNull(status)},
        {"createTime", orNull(createTime)},
        {"updateTime", orNull(updateTime)},
        {"forceUpdate", orNull(forceUpdate)},
        {"appType", orNull(appType)},
        {"operator", orNull(operator_)},
    };
    QByteArray json = "{";
    for (const auto& [key, value] : members) {
        // Before the first member the text is just the opening brace, size 1, so no comma is put
        // there; every later member gets one in front.
        if (json.size() > 1)
            json += ',';
        json += encode(QString::fromLatin1(key)) + ':' + encode(value);
    }
    return json + '}';
}
