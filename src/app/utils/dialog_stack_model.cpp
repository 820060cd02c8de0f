/*
 * Keeps the rows of a flat Qt list model and changes them by dialog id. A row is added at the end,
 * may later be flagged as closing, and is finally taken out, each change announced through the
 * signals that views depend on. The id is the key because positions are not stable: removing a
 * lower row shifts those above it down.
 */
#include "utils/dialog_stack_model.h"

DialogStackModel::DialogStackModel(QObject* parent) : QAbstractListModel(parent) {}

int DialogStackModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant DialogStackModel::data(const QModelIndex& index, int role) const {
    // An index that is invalid, out of range or from another model yields an empty QVariant, so
    // the lookup below sees only rows that exist.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rows_.at(index.row());
    switch (role) {
    case DialogIdRole:
        return row.dialogId;
    case MaxWidthRole:
        return row.maxWidth;
    case ContentSourceRole:
        return row.contentSource;
    case ContentPropertiesRole:
        return row.contentProperties;
    case ClosingRole:
        return row.closing;
    case AlignmentRole:
        return int(row.alignment);
    case ContentDrawsFrameRole:
        return row.contentDrawsFrame;
    default:
        return {};
    }
}

QHash<int, QByteArray> DialogStackModel::roleNames() const {
    return {
        {DialogIdRole, "dialogId"},
        {MaxWidthRole, "maxWidth"},
        {ContentSourceRole, "contentSource"},
        {ContentPropertiesRole, "contentProperties"},
        {ClosingRole, "closing"},
        {AlignmentRole, "alignment"},
        {ContentDrawsFrameRole, "contentDrawsFrame"},
    };
}

void DialogStackModel::append(Row row) {
    const int at = static_cast<int>(rows_.size());
    beginInsertRows({}, at, at);
    rows_.append(std::move(row));
    endInsertRows();
}

void DialogStackModel::markClosing(int dialogId) {
    const int at = indexOf(dialogId);
    // An unknown id or a second call for the same dialog changes nothing and sends no signal.
    if (at < 0 || rows_[at].closing)
        return;
    rows_[at].closing = true;
    const QModelIndex changed = index(at);
    // Naming the one changed role spares views from reading the others again.
    emit dataChanged(changed, changed, {ClosingRole});
}

void DialogStackModel::remove(int dialogId) {
    const int at = indexOf(dialogId);
    if (at < 0)
        return;
    beginRemoveRows({}, at, at);
    rows_.removeAt(at);
    endRemoveRows();
}

int DialogStackModel::indexOf(int dialogId) const {
    for (int i = 0; i < rows_.size(); ++i)
        if (rows_[i].dialogId == dialogId)
            return i;
    return -1;
}
