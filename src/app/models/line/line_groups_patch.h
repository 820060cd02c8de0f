#pragma once

#include "models/line/line.h"
#include "models/line/line_group.h"

#include <QList>
#include <QtGlobal>

#include <optional>

// One line as a write transaction left it in the store, with the ids of the groups that link it.
struct StoredLine {
    // Made from the stored record; its group is a placeholder, each group gets a copy of its own.
    Line line;
    // Ascending.
    QList<qint64> groupIds;
};

// What a full reload would give after a write that changed only the values of these lines, worked
// out from groups as the last reload (and earlier patches) left them: each copy of a line takes the
// stored values, its group is ordered again, and every other line's `expired` is worked out against
// now, as a reload would. Groups not touched keep their objects.
//
// None when groups list one of these lines in other groups than the store links it from: a change of
// links whose own reload has not arrived yet, or one made elsewhere. Only a full reload shows the
// stored state then.
std::optional<QList<LineGroup>> patchLineGroups(const QList<LineGroup>& groups,
                                                const QList<StoredLine>& lines, qint64 now);
