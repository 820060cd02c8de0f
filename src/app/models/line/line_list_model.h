#pragma once

#include "models/line/keyed_list_model.h"
#include "models/line/line.h"

#include <QHash>
#include <QObject>

// The lines of one group for the line list, in the group's order, keyed by line id. Each reload
// reaches views as row changes, never as a reset.
class LineListModel : public KeyedListModel<Line, qint64> {
    Q_OBJECT

public:
    enum Role {
        LineIdRole = Qt::UserRole + 1,
        GroupIdRole,
        IpRole,
        PortRole,
        AddressRole,
        LocationCodeRole,
        IpKindRole,
        EndTimeRole,
        ExpiredRole,
        InvalidRole,
        // null while the line has not been tested
        DelayRole,
        FeatureRole,
        // the Line value itself, for the operations that take a line
        LineRole,
        // whether the line can be connected through (Line::isUsable)
        UsableRole,
    };
    Q_ENUM(Role)

    explicit LineListModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Returns whether views were told anything.
    bool setLines(const QList<Line>& lines) { return update(lines); }

protected:
    qint64 keyOf(const Line& line) const override { return line.id.value_or(-1); }
    QList<int> refreshRow(int row, const Line& fresh) override;
};
