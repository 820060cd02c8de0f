#pragma once

#include "models/line/db/line_db.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

// A stored group and its links to line records, as plain data. The transaction loads the links on
// first use (LineStoreTransaction::groupLines); they are changed here in memory, and
// LineStoreTransaction::saveLinks writes back only what was added or removed, so links somebody else
// stored in the meantime and nobody touched here stay.
struct LineGroupDb {
    // Assigned by the store; absent for a record that has not been stored yet.
    std::optional<qint64> id;
    qint64 createTime = 0;
    QString name;

    // Links added or removed since the last load or save. An added record without id is stored when
    // the group is put with its links; a plain save needs stored records.
    QList<LineDb> addedLines;
    QSet<qint64> removedLineIds;
    // The ids among addedLines, so that adding a paste of thousands of lines stays linear.
    QSet<qint64> addedLineIds;
    // The linked records as stored, once loaded; pending changes are not part of it.
    std::optional<QList<LineDb>> loadedLines;

    void addLine(const LineDb& line);
    void removeLine(qint64 lineId);
    bool hasPendingLinks() const { return !addedLines.isEmpty() || !removedLineIds.isEmpty(); }
};
