#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QString>
#include <QtGlobal>

#include <optional>

// Reads the members of one JSON object by key and type for a strict fromJson: each accessor gives a
// neutral value when the member is missing or has another type and remembers the first such member,
// so a reader checks failed() once after reading everything and returns no partial result.
class JsonObjectReader {
public:
    // what names the object in the error text, e.g. "line".
    JsonObjectReader(const QJsonObject& object, QString what);

    QString string(QLatin1String key);
    // A JSON number that is a whole number within 64 bits; 5.0 counts, 5.5 and 1e300 do not.
    qint64 integer(QLatin1String key);
    // Absent when the member is null or missing; any other non-integer fails.
    std::optional<qint64> optionalInteger(QLatin1String key);
    bool boolean(QLatin1String key);
    QJsonObject object(QLatin1String key);
    QJsonArray array(QLatin1String key);

    // Records a failure found by the caller, for example in a nested object read from object().
    void fail(QLatin1String key, const QString& why);

    bool failed() const { return !error_.isEmpty(); }
    // The first failure, e.g. `line member "port" is missing or not an integer`.
    QString error() const { return error_; }

private:
    QJsonValue member(QLatin1String key, bool ok(const QJsonValue&), const char* expected);

    QJsonObject object_;
    QString what_;
    QString error_;
};
