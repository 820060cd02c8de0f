/*
 * Tracks a group's pending link changes and converts groups to and from their records. Adding a
 * line cancels its pending removal and the reverse, so an id is not pending both ways.
 */
#include "models/line/db/line_group_db.h"

#include "models/line/line_group.h"

#include <stdexcept>

void LineGroupDb::addLine(const LineDb& line) {
    if (line.id) {
        removedLineIds.remove(*line.id);
        // The id is already pending: the earlier copy stays. Records without an id skip this check
        // and are all appended.
        if (addedLineIds.contains(*line.id))
            return;
        addedLineIds.insert(*line.id);
    }
    addedLines.append(line);
}

void LineGroupDb::removeLine(qint64 lineId) {
    if (addedLineIds.remove(lineId))
        addedLines.removeIf([lineId](const LineDb& added) { return added.id == lineId; });
    // Recorded even when a pending addition was just dropped, since the link may also be stored
    // already.
    removedLineIds.insert(lineId);
}

LineGroupDb LineGroup::toDb(DataProtection& protection) const {
    LineGroupDb record;
    record.id = header->id;
    record.createTime = header->createTime;
    record.name = header->name;
    for (const Line& line : lines)
        record.addLine(line.toDb(protection));
    return record;
}

LineGroup LineGroup::fromDb(const LineGroupDb& record, DataProtection& protection) {
    if (!record.loadedLines)
        throw std::logic_error("A group is made from a stored record only once its links are loaded");
    LineGroup group(record.name, record.createTime, {}, record.id);
    group.lines.reserve(record.loadedLines->size());
    for (const LineDb& line : *record.loadedLines)
        group.lines.append(Line::fromDb(line, group.header, protection));
    orderLinesForDisplay(group.lines);
    return group;
}
