#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"
#include "models/line/line.h"
#include "models/line/line_group.h"
#include "models/line/line_id.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

class DataProtection;
class LineGroupListModel;
class LineStore;

// The only writer of the line store; publishes the groups of lines.
// Registered lazily by GlobalBinding; the main page's first drawing creates it, which opens the store.
//
// Every change runs in write transactions of the store and ends with a reload of all groups, so
// what the screens show is always what is stored. A change of line values only (updateLines) reads
// back just those lines and patches them into the groups, falling back to the full reload when the
// shown groups and the store disagree on where the lines belong. Operations called while the store is still
// being opened wait for it; once opening has failed they fail with the same error.
class LineManageService : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(LineManageService)
    // The groups for the line list, updated in place on every reload (LineGroupListModel).
    Q_PROPERTY(QAbstractListModel* lineGroups READ lineGroupsModel CONSTANT)

public:
    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's. The stored passwords are protected and revealed with
    // protection.
    LineManageService(DataProtection& protection, QObject* parent);
    ~LineManageService() override;

    void onInit() override;

    // Opens the store in folder (by default the user's documents folder), then loads the groups.
    // Throws LineStoreError; the service then stays without a store.
    QCoro::Task<> init(QString folder = QString());

    // Newest group first, each group's lines in display order. Empty until the store is open.
    const QList<LineGroup>& lineGroups() const { return lineGroups_; }
    QAbstractListModel* lineGroupsModel() const;
    // The lines of every group, group by group; a line stored in several groups is listed once per group.
    QList<Line> allLines() const;
    // allLines keeping only the first line of each feature.
    QList<Line> uniqueLines() const;

    // The copy of line that the groups show now: the line itself as reloaded, or, once its group no
    // longer lists it (it was merged into another group), the same stored line in the newest group that
    // does. None when no group lists it.
    std::optional<Line> shownCopyOf(const Line& line) const;

    QCoro::Task<> refreshLineGroups();
    // Stores a new group (no id) or an existing one with all its lines, linking the lines to it.
    QCoro::Task<> saveOrUpdateLineGroup(LineGroup group);
    // Stores the values that an info refresh or a latency test changes, in every group that links the
    // lines (LineStoreTransaction::updateLinesByFeature): credentials stay as stored, and a line
    // deleted meanwhile stays deleted.
    QCoro::Task<> updateLines(QList<Line> lines);
    // Stores the group's new name alone, so that a rename never writes back line values older than
    // the stored ones. A group deleted meanwhile stays deleted.
    QCoro::Task<> renameLineGroup(qint64 groupId, QString name);
    // A new group named name with the lines of ids (once each), taken out of the groups they were in,
    // in one transaction. ids is ordered: it decides the order in which the old groups give up their
    // lines.
    QCoro::Task<> mergeLinesIntoNewGroup(QString name, QList<LineId> ids);
    // Takes the lines out of their groups, group by group in the order in which each group's first
    // id comes; deletes lines no group links any more and groups left without lines.
    QCoro::Task<> removeLinesFromGroups(QList<LineId> ids);

Q_SIGNALS:
    // lineGroups was replaced (once per reload).
    void lineGroupsChanged();
    // Internal: opening the store has ended, well or badly.
    void _initFinished();

private:
    QCoro::Task<LineStore*> _openedStore();
    void _showLineGroups(QList<LineGroup> groups);

    DataProtection& protection_;
    std::unique_ptr<LineStore> store_;
    bool initStarted_ = false;
    std::exception_ptr initError_;
    QList<LineGroup> lineGroups_;
    LineGroupListModel* lineGroupsModel_;
};
