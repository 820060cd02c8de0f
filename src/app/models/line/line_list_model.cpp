/*
 * Serves the stored lines to views role by role and, when a row gets a fresh value, works out
 * which roles changed. data and roleNames must cover the same roles, and refreshRow has to compare
 * each value that can change in a kept row, or views would not be told of it.
 */
#include "models/line/line_list_model.h"

LineListModel::LineListModel(QObject* parent) : KeyedListModel(parent) {}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
    // Refuses an index that is out of range, has a parent or belongs to another model, so the row
    // lookup below stays in bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Line& line = rows_[index.row()];
    switch (role) {
    case LineIdRole:
        return line.idOrNull();
    case GroupIdRole:
        return line.groupIdOrNull();
    case IpRole:
        return line.ip;
    case PortRole:
        return line.port;
    case AddressRole:
        return line.address;
    case LocationCodeRole:
        return line.locationCode;
    case IpKindRole:
        return line.ipKind;
    case EndTimeRole:
        return line.endTime;
    case ExpiredRole:
        return line.expired;
    case InvalidRole:
        return line.invalid;
    case DelayRole:
        return line.delayOrNull();
    case FeatureRole:
        return line.feature;
    case LineRole:
        return QVariant::fromValue(line);
    case UsableRole:
        return line.isUsable();
    default:
        return {};
    }
}

QHash<int, QByteArray> LineListModel::roleNames() const {
    return {
        {LineIdRole, "lineId"},   {GroupIdRole, "groupId"}, {IpRole, "ip"},
        {PortRole, "port"},       {AddressRole, "address"}, {LocationCodeRole, "locationCode"},
        {IpKindRole, "ipKind"},   {EndTimeRole, "endTime"}, {ExpiredRole, "expired"},
        {InvalidRole, "invalid"}, {DelayRole, "delay"},     {FeatureRole, "feature"},
        {LineRole, "line"},       {UsableRole, "usable"},
    };
}

QList<int> LineListModel::refreshRow(int row, const Line& fresh) {
    // A reference into the stored rows, not a copy: each comparison has to run before the row is
    // overwritten at the end. The line id is not compared because it is the row's key.
    const Line& old = rows_[row];
    QList<int> roles;
    auto compare = [&roles](bool changed, int role) {
        if (changed)
            roles.append(role);
    };
    compare(old.group->id != fresh.group->id, GroupIdRole);
    compare(old.ip != fresh.ip, IpRole);
    compare(old.port != fresh.port, PortRole);
    compare(old.address != fresh.address, AddressRole);
    compare(old.locationCode != fresh.locationCode, LocationCodeRole);
    compare(old.ipKind != fresh.ipKind, IpKindRole);
    compare(old.endTime != fresh.endTime, EndTimeRole);
    compare(old.expired != fresh.expired, ExpiredRole);
    compare(old.invalid != fresh.invalid, InvalidRole);
    compare(old.delay != fresh.delay, DelayRole);
    compare(old.feature != fresh.feature, FeatureRole);
    // Computed from the line rather than stored, so it is compared by its result.
    compare(old.isUsable() != fresh.isUsable(), UsableRole);
    // The Line value also carries what no role shows on its own: credentials and the group's name.
    compare(!roles.isEmpty() || old.username != fresh.username || old.password != fresh.password ||
                old.group->name != fresh.group->name || old.group->createTime != fresh.group->createTime,
            LineRole);
    // Even an unchanged row takes the fresh value, so that a Line read from the model belongs to the
    // current reload.
    rows_[row] = fresh;
    // Empty when nothing a view can read has changed. A new port gives PortRole and, because the
    // list is then no longer empty, LineRole as well.
    return roles;
}
