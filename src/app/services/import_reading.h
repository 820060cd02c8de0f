#pragma once

#include "models/line/connection_unit.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>

// A link of a paste that can be imported, with its fingerprint.
struct FingerprintedUnit {
    ConnectionUnit unit;
    QString feature;
};

// What the importer's text reads as: the links to import in pasted order (duplicates kept), and the
// pasted lines as they were typed, split into those links and the lines that cannot be read.
struct ImportText {
    QList<FingerprintedUnit> links;
    QStringList readLines;
    QStringList unreadLines;
};

// Reading and fingerprinting thousands of pasted links is work the window need not wait for: these run
// it on a worker thread and resume on the caller's.
namespace import_reading {

// A line whose link cannot be read, or whose address the store cannot key, is an unread line.
QCoro::Task<ImportText> readImportText(QString text);
// Every unit with its fingerprint, in order. Throws LineFeatureError for the first unit that has none,
// as LineFeatureUtil::generateLineFeature does.
QCoro::Task<QList<FingerprintedUnit>> fingerprint(QList<ConnectionUnit> units);

} // namespace import_reading
