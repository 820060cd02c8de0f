/*
 * Turns requests and replies into single JSON lines and back. Decoding takes a line through
 * readObject for its size, encoding and syntax, then checks member names and value types, and
 * gives nothing as soon as one check fails. No state is kept between calls.
 */
#include "engine_wire.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>

namespace engine_wire {
namespace {

// Compact JSON has no raw line breaks, and a line feed inside a text is escaped, so the appended
// one is the only one and marks the end.
QByteArray toLine(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// JSON numbers are doubles: an id must be a whole number that a double holds exactly.
std::optional<qint64> readId(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    constexpr double largestExact = 9007199254740992.0; // 2^53
    // The range comes first because casting a double beyond qint64 is undefined. The round trip
    // then finds fractions: 1.5 becomes 1, which differs, so it is refused, while 7.0 gives 7.
    if (number < 0 || number > largestExact || number != static_cast<double>(static_cast<qint64>(number)))
        return std::nullopt;
    return static_cast<qint64>(number);
}

std::optional<QJsonObject> readObject(QByteArrayView line) {
    if (line.size() > maxLineBytes)
        return std::nullopt;
    // QJsonDocument replaces bad UTF-8 silently; the channel refuses it instead.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(line);
    if (utf8.hasError())
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Finds surplus members only; an absent one passes here and is left to the caller's checks.
bool hasOnlyKeys(const QJsonObject& object, std::initializer_list<QLatin1StringView> allowed) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end())
            return false;
    }
    return true;
}

} // namespace

QByteArray encode(const Request& request) {
    QJsonObject args;
    for (auto it = request.args.begin(); it != request.args.end(); ++it)
        args.insert(it.key(), it.value());
    return toLine({{"id", request.id}, {"method", request.method}, {"args", args}});
}

QByteArray encode(const Reply& reply) {
    if (reply.error)
        return toLine({{"id", reply.id}, {"error", *reply.error}});
    // Inserting an undefined value would leave "result" out of the object, and decodeReply refuses
    // a reply that has neither member. Null keeps the member present.
    return toLine({{"id", reply.id}, {"result", reply.result.isUndefined() ? QJsonValue() : reply.result}});
}

std::optional<Request> decodeRequest(QByteArrayView line) {
    const std::optional<QJsonObject> object = readObject(line);
    if (!object || !hasOnlyKeys(*object, {QLatin1StringView("id"), QLatin1StringView("method"),
                                          QLatin1StringView("args")}))
        return std::nullopt;
    const std::optional<qint64> id = readId(object->value("id"));
    const QJsonValue method = object->value("method");
    const QJsonValue args = object->value("args");
    // Absent args are accepted and read as an empty object; null or a list is refused.
    if (!id || !method.isString() || !(args.isObject() || args.isUndefined()))
        return std::nullopt;
    Request request{*id, method.toString(), {}};
    const QJsonObject argObject = args.toObject();
    for (auto it = argObject.begin(); it != argObject.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        request.args.insert(it.key(), it.value().toString());
    }
    return request;
}

std::optional<Reply> decodeReply(QByteArrayView line) {
    const std::optional<QJsonObject> object = readObject(line);
    if (!object || !hasOnlyKeys(*object, {QLatin1StringView("id"), QLatin1StringView("result"),
                                          QLatin1StringView("error")}))
        return std::nullopt;
    const std::optional<qint64> id = readId(object->value("id"));
    const bool hasResult = object->contains("result");
    const bool hasError = object->contains("error");
    // Equal flags mean that both members or neither came, and exactly one is required. A null
    // result still counts as present.
    if (!id || hasResult == hasError)
        return std::nullopt;
    if (hasError) {
        const QJsonValue error = object->value("error");
        if (!error.isString())
            return std::nullopt;
        return Reply{*id, QJsonValue(), error.toString()};
    }
    return Reply{*id, object->value("result"), std::nullopt};
}

} // namespace engine_wire
