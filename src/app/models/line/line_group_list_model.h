#pragma once

#include "models/line/keyed_list_model.h"
#include "models/line/line_group.h"

#include <QHash>
#include <QObject>

class LineListModel;

// The groups of lines for the line list, newest first, keyed by group id; each group's lines are a
// LineListModel of their own that lives as long as the group's row. Each reload reaches views as
// row changes, never as a reset.
class LineGroupListModel : public KeyedListModel<LineGroup, qint64> {
    Q_OBJECT
    // The number of groups, for screens that only ask whether there is any.
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        GroupIdRole = Qt::UserRole + 1,
        NameRole,
        CreateTimeRole,
        // the group's LineListModel; the same object for as long as the group is listed
        LinesRole,
        // the LineGroup value itself, for the operations that take a group
        GroupRole,
    };
    Q_ENUM(Role)

    explicit LineGroupListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Returns whether views were told anything (here or in a group's lines). The model keeps copies
    // of its own: a rename edits a group's header in place, and the next reload must still see
    // the old name here to report the change.
    bool setGroups(const QList<LineGroup>& groups);
    LineListModel* linesOf(int row) const { return lineModels_.value(keyOf(rows_.at(row))); }
    int count() const { return rowCount(); }

Q_SIGNALS:
    void countChanged();

protected:
    qint64 keyOf(const LineGroup& group) const override { return group.header->id.value_or(-1); }
    QList<int> refreshRow(int row, const LineGroup& fresh) override;
    void rowInserted(int row) override;
    void rowAboutToBeRemoved(int row) override;

private:
    // By group id: a row keeps its lines model however it moves.
    QHash<qint64, LineListModel*> lineModels_;
};
