/*
 * Turns the JSON about lines into an index and copies single entries into lines. fromData() checks
 * the overall shape and records where each fingerprint first occurs, and entryFor() looks an entry
 * up there. What it finds is meant for apply(); markUnknown() is the counterpart for a line
 * without an entry. The types of the values written to a line are checked only in apply(), so an
 * answer that was read without error can still fail for a single line.
 */
#include "services/line_info_answer.h"

#include <QJsonArray>

namespace {

const QString kDataList = QStringLiteral("dataList");
const QString kFeature = QStringLiteral("feature");
const QString kIpKind = QStringLiteral("ipKind");
const QString kAddress = QStringLiteral("address");
const QString kLocationCode = QStringLiteral("locationCode");
const QString kEndTime = QStringLiteral("endTime");

[[noreturn]] void fail(const QString& what) {
    throw LineInfoAnswerError(what.toStdString());
}

// Accepts a JSON number only if it is whole: 3.0 gives 3 and 0 gives 0, while 2.5 and the text "3"
// give nothing.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const qint64 whole = value.toInteger();
    // toInteger gives 0 for a fraction or a number beyond 64 bits.
    if (whole == 0 && value.toDouble() != 0.0)
        return std::nullopt;
    return whole;
}

// A member that may be missing or null (empty text) but is otherwise a string.
QString optionalText(const QJsonObject& entry, const QString& key) {
    const QJsonValue value = entry.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        fail(QStringLiteral("\"%1\" of an entry of \"dataList\" is not a string").arg(key));
    return value.toString();
}

} // namespace

LineInfoAnswer LineInfoAnswer::fromData(const QJsonValue& data) {
    if (!data.isObject())
        fail(QStringLiteral("The data of \"/ip/list\" is not an object"));
    const QJsonValue list = data.toObject().value(kDataList);
    LineInfoAnswer answer;
    if (list.isUndefined() || list.isNull())
        return answer;
    if (!list.isArray())
        fail(QStringLiteral("\"dataList\" of \"/ip/list\" is not an array"));
    const QJsonArray entries = list.toArray();
    answer.entries_.reserve(entries.size());
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const QJsonValue entry = entries.at(index);
        if (!entry.isObject())
            fail(QStringLiteral("Entry %1 of \"dataList\" is not an object").arg(index));
        const QJsonObject object = entry.toObject();
        const QJsonValue feature = object.value(kFeature);
        // The size before the append below is this entry's position, so the insert must come
        // first; a repeated feature keeps its first position.
        if (feature.isString() && !answer.firstByFeature_.contains(feature.toString()))
            answer.firstByFeature_.insert(feature.toString(), answer.entries_.size());
        answer.entries_.append(object);
    }
    return answer;
}

std::optional<QJsonObject> LineInfoAnswer::entryFor(const QString& feature) const {
    const auto found = firstByFeature_.constFind(feature);
    if (found == firstByFeature_.constEnd())
        return std::nullopt;
    return entries_.at(*found);
}

void LineInfoAnswer::apply(Line& line, const QJsonObject& entry, qint64 nowMs) {
    // Checked before the first write, so a bad "ipKind" leaves the line untouched.
    const std::optional<qint64> ipKind = wholeNumber(entry.value(kIpKind));
    if (!ipKind)
        fail(QStringLiteral("\"ipKind\" of an entry of \"dataList\" is not an integer"));
    line.ipKind = *ipKind;
    line.address = optionalText(entry, kAddress);
    line.locationCode = optionalText(entry, kLocationCode);
    line.endTime = endTimeFrom(optionalText(entry, kEndTime));
    // An end time equal to nowMs does not count as expired; 0, from a missing or unreadable time,
    // does for any present-day clock.
    line.expired = line.endTime < nowMs;
    line.invalid = false;
}

void LineInfoAnswer::markUnknown(Line& line) {
    line.endTime = 0;
    line.expired = true;
    line.invalid = true;
}

qint64 LineInfoAnswer::endTimeFrom(const QString& text) {
    if (text.isEmpty())
        return 0;
    // toLongLong would also take a sign or surrounding spaces, so "-5" and " 12" are turned away
    // here.
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    bool fits = false;
    const qint64 value = text.toLongLong(&fits, 10);
    // "9223372036854775808", one above the largest qint64, gives 0.
    return fits ? value : 0;
}
