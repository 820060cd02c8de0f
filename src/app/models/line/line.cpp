/*
 * Builds line values, converts them to and from JSON, and gives them the ids and hash by which
 * they are told apart. Each line shares its group's header through a pointer that the constructors
 * keep from being null, so the other methods use it unchecked. The ids of line and group stay
 * absent until both are stored, and each conversion carries that absence in its own form.
 */
#include "models/line/line.h"

#include "models/json_object_reader.h"
#include "models/line/line_group.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// An absent value is written as an explicit null, so the member is present in the object either
// way.
QJsonValue integerOrNull(const std::optional<qint64>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

// An absent value becomes an invalid QVariant, which QML sees as undefined, so it cannot be
// mistaken for 0.
QVariant variantOrNull(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant();
}

size_t hashOptional(const std::optional<qint64>& value, size_t seed) noexcept {
    // Any fixed value serves for "absent": equal lines only need equal hashes.
    return value ? qHash(*value, seed) : qHash(quint64(0x9e3779b97f4a7c15), seed);
}

} // namespace

Line::Line() : group(std::make_shared<LineGroupHeader>()) {}

Line::Line(std::shared_ptr<LineGroupHeader> group, QString ip, qint64 port, QString username,
           QString password, QString feature, qint64 ipKind, QString address, QString locationCode,
           qint64 endTime, bool expired, bool invalid, std::optional<qint64> id, std::optional<qint64> delay)
    : id(id), group(std::move(group)), ip(std::move(ip)), port(port), username(std::move(username)),
      password(std::move(password)), feature(std::move(feature)), ipKind(ipKind), address(std::move(address)),
      locationCode(std::move(locationCode)), endTime(endTime), expired(expired), invalid(invalid),
      delay(delay) {
    // The parameter of the same name was moved from in the initializer list and is empty by now,
    // so the check must look at the member.
    if (!this->group)
        throw std::invalid_argument("A line needs a group");
}

// Both ids are needed because a line linked from two groups has the same id in each; only the pair
// names one membership.
LineId Line::groupLineId() const {
    if (!id || !group->id)
        throw LineNotStoredError("The line or its group has not been stored, so it has no line id");
    return LineId(*id, *group->id);
}

QJsonObject Line::toJson() const {
    return QJsonObject{
        {u"id"_s, integerOrNull(id)},
        {u"group"_s, LineGroup(group).toJson()},
        {u"ip"_s, ip},
        {u"port"_s, port},
        {u"username"_s, username},
        {u"password"_s, password},
        {u"feature"_s, feature},
        {u"ipKind"_s, ipKind},
        {u"address"_s, address},
        {u"locationCode"_s, locationCode},
        {u"endTime"_s, endTime},
        {u"expired"_s, expired},
        {u"invalid"_s, invalid},
        {u"delay"_s, integerOrNull(delay)},
    };
}

// Members are read straight through and the reader is asked once at the end whether anything
// failed, so no Line is built from partial values.
std::optional<Line> Line::fromJson(const QJsonObject& json, QString* error) {
    JsonObjectReader reader(json, u"line"_s);
    const std::optional<qint64> id = reader.optionalInteger("id"_L1);
    std::optional<LineGroup> group;
    const QJsonObject groupJson = reader.object("group"_L1);
    // The group is parsed only if nothing has failed so far. A group that does not parse is
    // reported to the reader as a failure, so past the final check group always holds a value.
    if (!reader.failed()) {
        QString groupError;
        group = LineGroup::fromJson(groupJson, &groupError);
        if (!group)
            reader.fail("group"_L1, QStringLiteral("is invalid: %1").arg(groupError));
    }
    QString ip = reader.string("ip"_L1);
    const qint64 port = reader.integer("port"_L1);
    QString username = reader.string("username"_L1);
    QString password = reader.string("password"_L1);
    QString feature = reader.string("feature"_L1);
    const qint64 ipKind = reader.integer("ipKind"_L1);
    QString address = reader.string("address"_L1);
    QString locationCode = reader.string("locationCode"_L1);
    const qint64 endTime = reader.integer("endTime"_L1);
    const bool expired = reader.boolean("expired"_L1);
    const bool invalid = reader.boolean("invalid"_L1);
    const std::optional<qint64> delay = reader.optionalInteger("delay"_L1);
    if (reader.failed()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    return Line(group->header, std::move(ip), port, std::move(username), std::move(password),
                std::move(feature), ipKind, std::move(address), std::move(locationCode), endTime, expired,
                invalid, id, delay);
}

QVariant Line::idOrNull() const {
    return variantOrNull(id);
}

QVariant Line::groupIdOrNull() const {
    return variantOrNull(group->id);
}

QVariant Line::delayOrNull() const {
    return variantOrNull(delay);
}

// Uses exactly the two ids that operator== compares. Hashing any other field, such as delay, would
// give equal lines different hashes and break lookups after a refresh.
size_t qHash(const Line& line, size_t seed) noexcept {
    return hashOptional(line.id, seed) ^ hashOptional(line.group->id, seed);
}
