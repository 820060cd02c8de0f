/*
 * Presents a two-level source, groups and the lines under them, as one flat run of rows. spans_
 * holds one GroupSpan per group in the groups model's order, and starts_ holds the running row
 * offsets worked out from it; a read goes from row to span to line offset and then fetches the
 * value from the source model. Source signals are turned into row ranges of this model, and a
 * change in the number or order of spans, or in shownLines, is made between the matching begin and
 * end calls, followed by rebuildStarts(). shownLines is the count already announced to views,
 * which differs from the lines model's own count while a change is being passed on.
 */
#include "models/line/line_entry_list_model.h"

#include "models/line/line_list_model.h"

#include <algorithm>
#include <utility>

LineEntryListModel::LineEntryListModel(QObject* parent) : QAbstractListModel(parent) {}

int LineEntryListModel::rowCount(const QModelIndex& parent) const {
    // starts_ is initialised to {0}, so last() is valid and gives 0 before any group is known.
    // Rows have no children, hence 0 for a valid parent.
    return parent.isValid() ? 0 : starts_.last();
}

QHash<int, QByteArray> LineEntryListModel::roleNames() const {
    // The temporary lines model serves only to supply its role names. insert() replaces an entry
    // with the same number, so the lines model's roles must not overlap the ones added here.
    QHash<int, QByteArray> names = LineListModel().roleNames();
    names.insert(IsGroupRole, "isGroup");
    names.insert(ExpandedRole, "expanded");
    names.insert(LastInGroupRole, "lastInGroup");
    names.insert(GroupRole, "group");
    names.insert(NameRole, "name");
    names.insert(CreateTimeRole, "createTime");
    return names;
}

QVariant LineEntryListModel::data(const QModelIndex& index, int role) const {
    // groups_ is a QPointer and reads null once the groups model is destroyed; rows still counted
    // then give empty values.
    if (!groups_ || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const int span = spanOfRow(index.row());
    // The header comes out as -1 and lines count from 0. With starts_ {0, 3, 4}, row 2 is in span
    // 0 and gives 2 - 0 - 1 = 1, its second line; row 3 is in span 1 and gives -1, its header.
    const int line = index.row() - spanStart(span) - 1;
    if (line < 0) {
        const QModelIndex group = groups_->index(span);
        switch (role) {
        case IsGroupRole:
            return true;
        case ExpandedRole:
            return isExpanded(spans_[span].groupId);
        case LastInGroupRole:
            return spans_[span].shownLines == 0;
        // Headers answer the lines model's own GroupIdRole, so a delegate reads the group id
        // through the same role on both kinds of entry.
        case LineListModel::GroupIdRole:
            return groups_->data(group, LineGroupListModel::GroupIdRole);
        case GroupRole:
            return groups_->data(group, LineGroupListModel::GroupRole);
        case NameRole:
            return groups_->data(group, LineGroupListModel::NameRole);
        case CreateTimeRole:
            return groups_->data(group, LineGroupListModel::CreateTimeRole);
        default:
            return {};
        }
    }
    switch (role) {
    case IsGroupRole:
        return false;
    case ExpandedRole:
        return true;
    case LastInGroupRole:
        return line == spans_[span].shownLines - 1;
    case GroupRole:
    case NameRole:
    case CreateTimeRole:
        return {};
    default:
        // Remaining roles go to the lines model with their number unchanged. The pointer is null
        // once that model is destroyed, and the value is then empty.
        const LineListModel* lines = spans_[span].lines;
        return lines ? lines->data(lines->index(line), role) : QVariant();
    }
}

void LineEntryListModel::setGroups(QAbstractListModel* groups) {
    // A model of another type casts to null and is handled as if the groups had been taken away.
    auto* model = qobject_cast<LineGroupListModel*>(groups);
    if (model == groups_)
        return;
    // Drops just the connections from the old model to this object; left in place, its signals
    // would go on editing spans that now describe another model.
    if (groups_)
        disconnect(groups_, nullptr, this, nullptr);
    groups_ = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex&, int first, int last) { onGroupsInserted(first, last); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex&, int first, int last) { onGroupsRemoved(first, last); });
        connect(model, &QAbstractItemModel::rowsMoved, this,
                [this](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                    onGroupsMoved(first, last, destination);
                });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                    onGroupsChanged(from.row(), to.row(), roles);
                });
        // Neither signal says which rows went where, so the spans are built anew.
        connect(model, &QAbstractItemModel::modelReset, this, &LineEntryListModel::resetFromGroups);
        connect(model, &QAbstractItemModel::layoutChanged, this, &LineEntryListModel::resetFromGroups);
    }
    resetFromGroups();
    emit groupsChanged();
}

QVariantList LineEntryListModel::expandedGroupIds() const {
    QVariantList ids;
    // QSet has no defined order, so the ids come out in no particular order.
    for (qint64 id : expanded_)
        ids.append(id);
    return ids;
}

void LineEntryListModel::setExpandedGroupIds(const QVariantList& ids) {
    QSet<qint64> fresh;
    for (const QVariant& id : ids)
        fresh.insert(id.toLongLong());
    if (fresh == expanded_)
        return;
    // Swapped before the loop so that isExpanded() already answers for the new set while before
    // keeps the old one. Ids of groups that are not listed are kept too: such a group shows its
    // lines as soon as it is inserted.
    const QSet<qint64> before = std::exchange(expanded_, fresh);
    for (int span = 0; span < spans_.size(); ++span) {
        GroupSpan& group = spans_[span];
        if (before.contains(group.groupId) == isExpanded(group.groupId))
            continue;
        // A group goes from none of its lines to all of them or back. An open group whose lines
        // model is empty or gone wants 0, and then no rows change.
        const int wanted = isExpanded(group.groupId) && group.lines ? group.lines->rowCount() : 0;
        if (wanted > group.shownLines) {
            // A group whose header is at row 4, with 0 lines shown and 3 wanted, inserts rows 5 to
            // 7.
            const int first = spanStart(span) + 1 + group.shownLines;
            beginInsertRows(QModelIndex(), first, first + wanted - group.shownLines - 1);
            group.shownLines = wanted;
            // Has to precede endInsertRows(), where views ask for the new count and data. It also
            // moves the starts of later spans, which the next rounds of this loop rely on.
            rebuildStarts();
            endInsertRows();
        } else if (wanted < group.shownLines) {
            const int first = spanStart(span) + 1 + wanted;
            beginRemoveRows(QModelIndex(), first, first + group.shownLines - wanted - 1);
            group.shownLines = wanted;
            rebuildStarts();
            endRemoveRows();
        }
        // Sent even when no row came or went, since the header's expanded value has changed. The
        // header's own row is not moved by the lines below it.
        const QModelIndex header = index(spanStart(span));
        emit dataChanged(header, header, {ExpandedRole, LastInGroupRole});
    }
    emit expandedGroupIdsChanged();
}

int LineEntryListModel::groupEntryIndex(const QVariant& groupId) const {
    const qint64 id = groupId.toLongLong();
    for (int span = 0; span < spans_.size(); ++span)
        if (spans_[span].groupId == id)
            return spanStart(span);
    return -1;
}

int LineEntryListModel::spanOfRow(int row) const {
    // The last start not after row; starts_ ends with the entry count, which no row reaches.
    const auto after = std::upper_bound(starts_.cbegin(), starts_.cend() - 1, row);
    // The search stops at the first start beyond row, and the span before it holds the row. With
    // starts_ {0, 3, 4}, only 0 and 3 are searched: row 2 stops at index 1 and gives span 0, row 3
    // runs to index 2 and gives span 1.
    return int(after - starts_.cbegin()) - 1;
}

// Looks the model up by identity at the time of each signal, so a span that has moved since the
// connection was made is still found.
int LineEntryListModel::spanOfLines(const QObject* lines) const {
    for (int span = 0; span < spans_.size(); ++span)
        if (spans_[span].lines == lines)
            return span;
    return -1;
}

// Must run after each change to the spans or their shownLines, as all row arithmetic reads
// starts_. Groups showing 2, 0 and 1 lines take 3, 1 and 2 rows, giving {0, 3, 4, 6}.
void LineEntryListModel::rebuildStarts() {
    starts_.resize(spans_.size() + 1);
    int start = 0;
    for (int span = 0; span < spans_.size(); ++span) {
        starts_[span] = start;
        start += spanSize(span);
    }
    starts_[spans_.size()] = start;
}

// Needs groups_ to be set and groupRow to be a current row of it. Expansion is looked up here, so
// a group arriving with an id already in expanded_ starts out open.
LineEntryListModel::GroupSpan LineEntryListModel::spanOfGroupRow(int groupRow) const {
    GroupSpan span;
    span.groupId = groups_->data(groups_->index(groupRow), LineGroupListModel::GroupIdRole).toLongLong();
    span.lines = groups_->linesOf(groupRow);
    span.shownLines = isExpanded(span.groupId) && span.lines ? span.lines->rowCount() : 0;
    return span;
}

void LineEntryListModel::watchLines(LineListModel* lines) {
    if (!lines)
        return;
    // Connected once per lines model: the model lives exactly as long as its group is listed.
    disconnect(lines, nullptr, this, nullptr);
    connect(lines, &QAbstractItemModel::rowsInserted, this,
            [this, lines](const QModelIndex&, int first, int last) { onLinesInserted(lines, first, last); });
    connect(lines, &QAbstractItemModel::rowsRemoved, this,
            [this, lines](const QModelIndex&, int first, int last) { onLinesRemoved(lines, first, last); });
    connect(lines, &QAbstractItemModel::rowsMoved, this,
            [this, lines](const QModelIndex&, int first, int last, const QModelIndex&, int destination) {
                onLinesMoved(lines, first, last, destination);
            });
    connect(lines, &QAbstractItemModel::dataChanged, this,
            [this, lines](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                onLinesChanged(lines, from.row(), to.row(), roles);
            });
}

void LineEntryListModel::resetFromGroups() {
    beginResetModel();
    // Done before spans_ is cleared, because the spans are the record of which lines models are
    // being watched.
    for (const GroupSpan& span : std::as_const(spans_))
        if (span.lines)
            disconnect(span.lines, nullptr, this, nullptr);
    spans_.clear();
    if (groups_) {
        for (int row = 0; row < groups_->rowCount(); ++row) {
            spans_.append(spanOfGroupRow(row));
            watchLines(spans_.last().lines);
        }
    }
    rebuildStarts();
    endResetModel();
}

void LineEntryListModel::onGroupsInserted(int first, int last) {
    QList<GroupSpan> added;
    int entries = 0;
    for (int row = first; row <= last; ++row) {
        added.append(spanOfGroupRow(row));
        entries += 1 + added.last().shownLines;
    }
    // spans_ does not hold the new groups yet, so the start at first is the header they push down;
    // past the end, the entry count is the place.
    const int at = first < spans_.size() ? spanStart(first) : starts_.last();
    // The range must be announced in full beforehand, hence the count above. An open group with 3
    // lines and a closed one make 5 entries; inserted at row 6 they take rows 6 to 10.
    beginInsertRows(QModelIndex(), at, at + entries - 1);
    for (int i = 0; i < added.size(); ++i) {
        spans_.insert(first + i, added[i]);
        watchLines(added[i].lines);
    }
    rebuildStarts();
    endInsertRows();
}

void LineEntryListModel::onGroupsRemoved(int first, int last) {
    // The groups model has already dropped these rows, so the range can come only from the spans,
    // read before they are removed.
    const int from = spanStart(first);
    const int to = spanStart(last) + spanSize(last) - 1;
    beginRemoveRows(QModelIndex(), from, to);
    for (int span = first; span <= last; ++span)
        if (spans_[span].lines)
            disconnect(spans_[span].lines, nullptr, this, nullptr);
    spans_.remove(first, last - first + 1);
    rebuildStarts();
    endRemoveRows();
}

void LineEntryListModel::onGroupsMoved(int first, int last, int destination) {
    const int from = spanStart(first);
    const int to = spanStart(last) + spanSize(last) - 1;
    // destination is the group row to move in front of, counted before the move; a value equal to
    // the number of groups means the end.
    const int before = destination < spans_.size() ? spanStart(destination) : starts_.last();
    // Qt refuses a move that would leave the rows where they are, and then the spans must stay as
    // they are too.
    if (!beginMoveRows(QModelIndex(), from, to, QModelIndex(), before))
        return;
    const QList<GroupSpan> moved = spans_.mid(first, last - first + 1);
    spans_.remove(first, moved.size());
    // Taking the moved spans out shifts later positions down. Moving group 0 of 3 to destination 3
    // inserts at 3 - 1 = 2, the end of the remaining two.
    const int insertAt = destination > last ? destination - int(moved.size()) : destination;
    for (int i = 0; i < moved.size(); ++i)
        spans_.insert(insertAt + i, moved[i]);
    rebuildStarts();
    endMoveRows();
}

void LineEntryListModel::onGroupsChanged(int first, int last, const QList<int>& roles) {
    // The groups model numbers its roles differently, so they are translated. An empty list means
    // all roles to Qt and stays empty here.
    QList<int> mapped;
    for (int role : roles) {
        if (role == LineGroupListModel::GroupRole)
            mapped << GroupRole;
        else if (role == LineGroupListModel::NameRole)
            mapped << NameRole;
        else if (role == LineGroupListModel::CreateTimeRole)
            mapped << CreateTimeRole;
        else if (role == LineGroupListModel::GroupIdRole)
            mapped << LineListModel::GroupIdRole;
    }
    for (int span = first; span <= last && span < spans_.size(); ++span) {
        const QModelIndex header = index(spanStart(span));
        emit dataChanged(header, header, mapped);
    }
}

void LineEntryListModel::onLinesInserted(const QObject* lines, int first, int last) {
    const int span = spanOfLines(lines);
    if (span < 0 || !isExpanded(spans_[span].groupId))
        return;
    const int at = spanStart(span) + 1 + first;
    // Taken before shownLines grows; afterwards the old end can no longer be told.
    const bool atEnd = first == spans_[span].shownLines;
    beginInsertRows(QModelIndex(), at, at + last - first);
    spans_[span].shownLines += last - first + 1;
    rebuildStarts();
    endInsertRows();
    if (atEnd) {
        // The entry that was last until now: a line, or the header if the group showed none.
        const QModelIndex before = index(at - 1);
        emit dataChanged(before, before, {LastInGroupRole});
    }
}

void LineEntryListModel::onLinesRemoved(const QObject* lines, int first, int last) {
    const int span = spanOfLines(lines);
    // Covers both a closed group and one with no lines, neither of which has rows to remove.
    if (span < 0 || spans_[span].shownLines == 0)
        return;
    const int at = spanStart(span) + 1 + first;
    const bool atEnd = last == spans_[span].shownLines - 1;
    beginRemoveRows(QModelIndex(), at, at + last - first);
    spans_[span].shownLines -= last - first + 1;
    rebuildStarts();
    endRemoveRows();
    if (atEnd)
        lastLineChanged(span);
}

void LineEntryListModel::onLinesMoved(const QObject* lines, int first, int last, int destination) {
    const int span = spanOfLines(lines);
    if (span < 0 || spans_[span].shownLines == 0)
        return;
    const int base = spanStart(span) + 1;
    const bool touchesEnd = last == spans_[span].shownLines - 1 || destination == spans_[span].shownLines;
    // Only the order inside the lines model changes, and it has already changed there. Counts and
    // starts stay the same, so nothing is updated between begin and end.
    if (!beginMoveRows(QModelIndex(), base + first, base + last, QModelIndex(), base + destination))
        return;
    endMoveRows();
    if (touchesEnd) {
        // The entry that was last and the one that is now last both change their looks.
        const QModelIndex from = index(base);
        const QModelIndex to = index(base + spans_[span].shownLines - 1);
        emit dataChanged(from, to, {LastInGroupRole});
    }
}

void LineEntryListModel::onLinesChanged(const QObject* lines, int first, int last, const QList<int>& roles) {
    const int span = spanOfLines(lines);
    if (span < 0 || spans_[span].shownLines == 0)
        return;
    const int base = spanStart(span) + 1;
    // last is clamped to the lines announced so far, so the range never runs into the next group's
    // header.
    emit dataChanged(index(base + first), index(base + std::min(last, spans_[span].shownLines - 1)), roles);
}

void LineEntryListModel::lastLineChanged(int span) {
    // With no lines left this is the header's own row, which then becomes the last entry of its
    // group.
    const QModelIndex last = index(spanStart(span) + spans_[span].shownLines);
    emit dataChanged(last, last, {LastInGroupRole});
}
