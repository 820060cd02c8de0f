#pragma once

#include "models/line/line.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// The answer of "/ip/list" does not have the shape the client relies on. The message names the
// member and the entry, never a fingerprint: fingerprints are made in part from credentials.
class LineInfoAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The seller's answer about lines ("dataList" of "/ip/list"), indexed by fingerprint.
class LineInfoAnswer {
public:
    // Reads the answer's data. A missing or null "dataList" is an empty answer. Throws
    // LineInfoAnswerError when the data is not an object, "dataList" is not an array, or an entry of
    // it is not an object: such an answer changes no line.
    static LineInfoAnswer fromData(const QJsonValue& data);

    bool isEmpty() const { return entries_.isEmpty(); }
    // The first entry about feature; an entry whose "feature" is not a string is about no line.
    std::optional<QJsonObject> entryFor(const QString& feature) const;

    // Writes what entry says into line, member by member ("ipKind", "address", "locationCode",
    // "endTime"), and works out expired against nowMs. Throws LineInfoAnswerError at the first
    // member of the wrong type; the members before it stay written.
    static void apply(Line& line, const QJsonObject& entry, qint64 nowMs);
    // The seller does not know the line: no expiry, expired and invalid; the rest stays.
    static void markUnknown(Line& line);
    // Milliseconds from the decimal digits of text; 0 for anything else, including a number that does
    // not fit 64 bits.
    static qint64 endTimeFrom(const QString& text);

private:
    QList<QJsonObject> entries_;
    QHash<QString, qsizetype> firstByFeature_;
};
