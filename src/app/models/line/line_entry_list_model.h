#pragma once

#include "models/line/line_group_list_model.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

class LineListModel;

// The line list as one flat list for a view: each group's header entry, followed, while the group is
// open, by one entry per line of the group. A view over it builds only the entries in sight, however
// many lines an open group holds.
//
//     LineEntryListModel { groups: LineManageService.lineGroups; expandedGroupIds:
//     MainController.expandedGroupIds }
//
// It follows the groups model and each group's lines model change by change (inserts, removals, moves,
// changed roles), so a view keeps its scroll position and the delegates of entries that stay.
class LineEntryListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // A LineGroupListModel.
    Q_PROPERTY(QAbstractListModel* groups READ groups WRITE setGroups NOTIFY groupsChanged)
    // The ids of the open groups.
    Q_PROPERTY(QVariantList expandedGroupIds READ expandedGroupIds WRITE setExpandedGroupIds NOTIFY
                   expandedGroupIdsChanged)

public:
    // The lines model's roles keep their numbers and names; the group's follow them.
    enum Role {
        IsGroupRole = Qt::UserRole + 100,
        ExpandedRole,
        // whether the entry is the last of its group: a line at the end, or the header of a closed or
        // empty group
        LastInGroupRole,
        GroupRole,
        NameRole,
        CreateTimeRole,
    };
    Q_ENUM(Role)

    explicit LineEntryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QAbstractListModel* groups() const { return groups_; }
    void setGroups(QAbstractListModel* groups);
    QVariantList expandedGroupIds() const;
    void setExpandedGroupIds(const QVariantList& ids);

    // The entry of the group's header, or -1 when the group is not listed.
    Q_INVOKABLE int groupEntryIndex(const QVariant& groupId) const;

Q_SIGNALS:
    void groupsChanged();
    void expandedGroupIdsChanged();

private:
    // What views know of one group: where its lines come from and how many of them they list.
    struct GroupSpan {
        qint64 groupId = -1;
        QPointer<LineListModel> lines;
        int shownLines = 0;
    };

    int spanStart(int span) const { return starts_[span]; }
    int spanSize(int span) const { return 1 + spans_[span].shownLines; }
    // The span holding the entry row (binary search over the starts).
    int spanOfRow(int row) const;
    int spanOfLines(const QObject* lines) const;
    void rebuildStarts();
    GroupSpan spanOfGroupRow(int groupRow) const;
    bool isExpanded(qint64 groupId) const { return expanded_.contains(groupId); }
    void watchLines(LineListModel* lines);

    void resetFromGroups();
    void onGroupsInserted(int first, int last);
    void onGroupsRemoved(int first, int last);
    void onGroupsMoved(int first, int last, int destination);
    void onGroupsChanged(int first, int last, const QList<int>& roles);
    void onLinesInserted(const QObject* lines, int first, int last);
    void onLinesRemoved(const QObject* lines, int first, int last);
    void onLinesMoved(const QObject* lines, int first, int last, int destination);
    void onLinesChanged(const QObject* lines, int first, int last, const QList<int>& roles);
    // Tells views which entry is now the group's last (a row went at the end).
    void lastLineChanged(int span);

    QPointer<LineGroupListModel> groups_;
    QSet<qint64> expanded_;
    QList<GroupSpan> spans_;
    // The entry row of each span's header, and one more: the entry count.
    QList<int> starts_{0};
};
