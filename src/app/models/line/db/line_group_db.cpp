#include "models/line/db/line_group_db.h"

#include "models/line/db/line_store_transaction.h"
#include "models/line/line_group.h"

#include <algorithm>
#include <stdexcept>

const QList<LineDb>& LineGroupDb::lines(LineStoreTransaction& transaction) {
    if (!loadedLines)
        loadedLines = id ? transaction.linkedLines(*id) : QList<LineDb>();
    return *loadedLines;
}

qsizetype LineGroupDb::lineCount(LineStoreTransaction& transaction) {
    QSet<qint64> linked;
    for (const LineDb& line : lines(transaction))
        linked.insert(*line.id);
    qsizetype unstored = 0;
    for (const LineDb& line : std::as_const(addedLines)) {
        if (line.id)
            linked.insert(*line.id);
        else
            ++unstored;
    }
    linked.subtract(removedLineIds);
    return linked.size() + unstored;
}

void LineGroupDb::addLine(const LineDb& line) {
    if (line.id) {
        removedLineIds.remove(*line.id);
        for (const LineDb& added : std::as_const(addedLines))
            if (added.id == line.id)
                return;
    }
    addedLines.append(line);
}

void LineGroupDb::removeLine(qint64 lineId) {
    addedLines.removeIf([lineId](const LineDb& added) { return added.id == lineId; });
    removedLineIds.insert(lineId);
}

LineGroupDb LineGroup::toDb() const {
    LineGroupDb record;
    record.id = header->id;
    record.createTime = header->createTime;
    record.name = header->name;
    for (const Line& line : lines)
        record.addLine(line.toDb());
    return record;
}

LineGroup LineGroup::fromDb(const LineGroupDb& record) {
    if (!record.loadedLines)
        throw std::logic_error("A group is made from a stored record only once its links are loaded");
    LineGroup group(record.name, record.createTime, {}, record.id);
    group.lines.reserve(record.loadedLines->size());
    for (const LineDb& line : *record.loadedLines)
        group.lines.append(Line::fromDb(line, group.header));
    orderLinesForDisplay(group.lines);
    return group;
}

void LineGroup::orderLinesForDisplay(QList<Line>& lines) {
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        if (a.invalid != b.invalid)
            return !a.invalid;
        if (a.delay.has_value() != b.delay.has_value())
            return a.delay.has_value();
        if (a.delay != b.delay)
            return a.delay.value_or(0) < b.delay.value_or(0);
        return a.id < b.id;
    });
}
