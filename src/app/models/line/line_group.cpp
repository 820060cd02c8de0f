/*
 * Creates line groups, turns them into JSON and back, and defines the display order of their
 * lines. The constructors between them ensure that header is set, which the accessors and toJson()
 * rely on when they dereference it unchecked.
 */
#include "models/line/line_group.h"

#include "models/json_object_reader.h"

#include <QJsonArray>

#include <algorithm>
#include <stdexcept>
#include <utility>

using namespace Qt::Literals::StringLiterals;

LineGroup::LineGroup() : header(std::make_shared<LineGroupHeader>()) {}

LineGroup::LineGroup(QString name, qint64 createTime, QList<Line> lines, std::optional<qint64> id)
    : header(std::make_shared<LineGroupHeader>(LineGroupHeader{id, std::move(name), createTime})),
      lines(std::move(lines)) {}

LineGroup::LineGroup(std::shared_ptr<LineGroupHeader> header, QList<Line> lines)
    : header(std::move(header)), lines(std::move(lines)) {
    // this-> is needed: the plain name is the parameter, which has been moved from and is null by
    // now.
    if (!this->header)
        throw std::invalid_argument("A group needs a header");
}

QJsonObject LineGroup::toJson() const {
    return QJsonObject{
        {u"id"_s, header->id ? QJsonValue(*header->id) : QJsonValue(QJsonValue::Null)},
        {u"name"_s, header->name},
        {u"createTime"_s, header->createTime},
        {u"lines"_s, QJsonArray()},
    };
}

std::optional<LineGroup> LineGroup::fromJson(const QJsonObject& json, QString* error) {
    JsonObjectReader reader(json, u"group"_s);
    const std::optional<qint64> id = reader.optionalInteger("id"_L1);
    QString name = reader.string("name"_L1);
    const qint64 createTime = reader.integer("createTime"_L1);
    QList<Line> lines;
    const QJsonArray linesJson = reader.array("lines"_L1);
    // Stops at the first bad element, so the error names that one by its index.
    for (qsizetype i = 0; i < linesJson.size() && !reader.failed(); ++i) {
        QString lineError;
        std::optional<Line> line;
        if (linesJson[i].isObject())
            line = Line::fromJson(linesJson[i].toObject(), &lineError);
        else
            lineError = u"not an object"_s;
        if (line)
            lines.append(std::move(*line));
        else
            reader.fail("lines"_L1,
                        QStringLiteral("has a bad element %1: %2").arg(QString::number(i), lineError));
    }
    // Nothing is built until all fields and lines have been read; on failure error is written only
    // if the caller passed one.
    if (reader.failed()) {
        if (error)
            *error = reader.error();
        return std::nullopt;
    }
    return LineGroup(std::move(name), createTime, std::move(lines), id);
}

void LineGroup::orderLinesForDisplay(QList<Line>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.invalid != b.invalid)
            return !a.invalid;
        if (a.delay.has_value() != b.delay.has_value())
            return a.delay.has_value();
        // Here both delays are present or both absent, and absent ones are equal, so value_or(0)
        // never falls back to 0. Delays of 90, none and 40 end up as 40, 90, none.
        if (a.delay != b.delay)
            return a.delay.value_or(0) < b.delay.value_or(0);
        // Lines that tie here as well keep their order, because the sort is stable.
        return a.id < b.id;
    });
}

QVariant LineGroup::idOrNull() const {
    return header->id ? QVariant(*header->id) : QVariant();
}
