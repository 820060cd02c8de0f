#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// A stored line: one record per fingerprint, linked from any number of groups (the links live with
// the groups, see LineGroupDb). `expired` is not stored; it is worked out whenever a line is loaded.
struct LineDb {
    // Assigned by the store; absent for a record that has not been stored yet.
    std::optional<qint64> id;
    QString address;
    // Absent until the line has been tested.
    std::optional<qint64> delay;
    qint64 endTime = 0;
    // Unique and case-sensitive: the key of LineStoreTransaction::putLinesByFeature.
    QString feature;
    bool invalid = false;
    QString ip;
    qint64 ipKind = 0;
    QString locationCode;
    // Protected (protectSecret), or in clear when an earlier version wrote the record.
    QString password;
    qint64 port = 0;
    QString username;

    friend bool operator==(const LineDb&, const LineDb&) = default;
};

class DataProtection;
struct Line;

// Makes sure a line holds its password before it is used: one that could not be revealed when the
// line was loaded is tried again, since the key may be usable by now. Absent when the line has its
// password; otherwise a short text for the user that says why not (the details go to the error log).
std::optional<QString> revealPasswordForUse(Line& line, DataProtection& protection);
