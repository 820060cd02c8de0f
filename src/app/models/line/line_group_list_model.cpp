/*
 * Serves groups as rows and keeps one LineListModel per group in lineModels_, beside the inherited
 * rows_. setGroups() passes private copies to update(), and the overrides refreshRow(),
 * rowInserted() and rowAboutToBeRemoved() keep the two stores in step.
 */
#include "models/line/line_group_list_model.h"

#include "models/line/line_list_model.h"

LineGroupListModel::LineGroupListModel(QObject* parent) : KeyedListModel(parent) {
    connect(this, &QAbstractItemModel::rowsInserted, this, &LineGroupListModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &LineGroupListModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &LineGroupListModel::countChanged);
}

bool LineGroupListModel::setGroups(const QList<LineGroup>& groups) {
    QList<LineGroup> copies;
    copies.reserve(groups.size());
    for (const LineGroup& group : groups) {
        LineGroup copy(std::make_shared<LineGroupHeader>(*group.header), group.lines);
        // The copied lines still point to the caller's header; without this, a rename there would
        // show through them.
        for (Line& line : copy.lines)
            line.group = copy.header;
        copies.append(std::move(copy));
    }
    return update(copies);
}

QVariant LineGroupListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const LineGroup& group = rows_[index.row()];
    switch (role) {
    case GroupIdRole:
        return group.idOrNull();
    case NameRole:
        return group.name();
    case CreateTimeRole:
        return group.createTime();
    case LinesRole:
        return QVariant::fromValue<QObject*>(linesOf(index.row()));
    case GroupRole:
        return QVariant::fromValue(group);
    default:
        return {};
    }
}

QHash<int, QByteArray> LineGroupListModel::roleNames() const {
    return {
        {GroupIdRole, "groupId"}, {NameRole, "name"},   {CreateTimeRole, "createTime"},
        {LinesRole, "lines"},     {GroupRole, "group"},
    };
}

QList<int> LineGroupListModel::refreshRow(int row, const LineGroup& fresh) {
    // A reference into rows_, so all comparisons and the key lookup must come before the row is
    // overwritten below.
    const LineGroup& old = rows_[row];
    QList<int> roles;
    if (old.name() != fresh.name())
        roles.append(NameRole);
    if (old.createTime() != fresh.createTime())
        roles.append(CreateTimeRole);
    const bool linesChanged = lineModels_.value(keyOf(old))->setLines(fresh.lines);
    // The group value contains name, time and lines, so a change in any of them changes it.
    // LinesRole is not reported, as the model object stays the same.
    if (!roles.isEmpty() || linesChanged)
        roles.append(GroupRole);
    rows_[row] = fresh;
    return roles;
}

void LineGroupListModel::rowInserted(int row) {
    // Parented to this model, which frees any lines models still listed when it is destroyed.
    auto* lines = new LineListModel(this);
    lines->setLines(rows_[row].lines);
    lineModels_.insert(keyOf(rows_[row]), lines);
}

// Must run while rows_ still holds the group, since the key is read from it. take() ends lookups
// by linesOf() at once, while the object itself lives on until the event loop deletes it.
void LineGroupListModel::rowAboutToBeRemoved(int row) {
    // Later: a delegate that is being torn down may still read it.
    if (LineListModel* lines = lineModels_.take(keyOf(rows_[row])))
        lines->deleteLater();
}
