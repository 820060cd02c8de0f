/*
 * Applies stored lines to a copy of the groups, noting where each one is shown, then compares
 * those places with the stored links and gives up the result if they differ.
 */
#include "models/line/line_groups_patch.h"

#include <QHash>

#include <algorithm>

std::optional<QList<LineGroup>> patchLineGroups(const QList<LineGroup>& groups,
                                                const QList<StoredLine>& lines, qint64 now) {
    // Points into lines, which stays unchanged for the whole call.
    QHash<qint64, const StoredLine*> storedById;
    for (const StoredLine& stored : lines)
        if (stored.line.id)
            storedById.insert(*stored.line.id, &stored);
    QHash<qint64, QList<qint64>> shownInGroups;
    QList<LineGroup> patched = groups;
    for (LineGroup& group : patched) {
        bool reorder = false;
        for (qsizetype row = 0; row < group.lines.size(); ++row) {
            // Read through a const view: the group's list is copied only when a line in it changes.
            const Line& shown = std::as_const(group.lines)[row];
            const StoredLine* stored = shown.id ? storedById.value(*shown.id) : nullptr;
            if (stored) {
                shownInGroups[*shown.id].append(group.header->id.value_or(-1));
                Line fresh = stored->line;
                fresh.group = group.header;
                group.lines[row] = std::move(fresh);
                reorder = true;
            } else if (shown.expired != (shown.endTime < now)) {
                // Reached only when the flag is wrong, so flipping it gives the right value:
                // endTime 100 with now 150 turns false into true.
                group.lines[row].expired = !shown.expired;
            }
        }
        if (reorder)
            LineGroup::orderLinesForDisplay(group.lines);
    }
    for (const StoredLine& stored : lines) {
        if (!stored.line.id)
            continue;
        QList<qint64> shownIn = shownInGroups.value(*stored.line.id);
        // Groups are visited in display order but groupIds ascends: shown in 7, then 3, must match
        // {3, 7}. A line shown nowhere gives an empty list and matches only if no group links it.
        std::sort(shownIn.begin(), shownIn.end());
        if (shownIn != stored.groupIds)
            return std::nullopt;
    }
    return patched;
}
