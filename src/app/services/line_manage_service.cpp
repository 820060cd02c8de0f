#include "services/line_manage_service.h"

#include "models/line/db/line_store.h"
#include "models/line/line_group_list_model.h"
#include "models/line/line_groups_patch.h"
#include "next_emission.h"
#include "platform/known_folders.h"
#include "utils/async.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QPointer>
#include <QSet>

#include <stdexcept>
#include <utility>

namespace {

// What updateLines writes of a line: the values that change, and the id and feature that find it.
LineDb changingValuesOf(const Line& line) {
    LineDb record;
    record.id = line.id;
    record.feature = line.feature;
    record.address = line.address;
    record.delay = line.delay;
    record.endTime = line.endTime;
    record.invalid = line.invalid;
    record.ipKind = line.ipKind;
    record.locationCode = line.locationCode;
    return record;
}

// The line ids of each group, groups in the order in which their first id comes.
QList<std::pair<qint64, QSet<qint64>>> lineIdsByGroup(const QList<LineId>& ids) {
    QList<std::pair<qint64, QSet<qint64>>> groups;
    QHash<qint64, qsizetype> positions;
    for (const LineId& id : ids) {
        auto position = positions.constFind(id.groupId);
        if (position == positions.constEnd()) {
            position = positions.insert(id.groupId, groups.size());
            groups.append(std::pair<qint64, QSet<qint64>>(id.groupId, {}));
        }
        groups[*position].second.insert(id.lineId);
    }
    return groups;
}

} // namespace

LineManageService::LineManageService(DataProtection& protection, QObject* parent)
    : QObject(parent), protection_(protection), lineGroupsModel_(new LineGroupListModel(this)) {}

LineManageService::~LineManageService() = default;

void LineManageService::onInit() {
    startDetached(init());
}

QCoro::Task<> LineManageService::init(QString folder) {
    if (initStarted_)
        throw std::logic_error("The line store of LineManageService is opened once");
    initStarted_ = true;
    if (folder.isEmpty())
        folder = known_folders::documentsDir();
    QPointer self(this);
    std::unique_ptr<LineStore> store;
    try {
        QCoro::Task<std::unique_ptr<LineStore>> opening = LineStore::open(folder);
        store = co_await std::move(opening);
    } catch (...) {
        if (self) {
            initError_ = std::current_exception();
            Q_EMIT _initFinished();
        }
        throw;
    }
    if (!self)
        co_return;
    store_ = std::move(store);
    Q_EMIT _initFinished();
    co_await refreshLineGroups();
}

QAbstractListModel* LineManageService::lineGroupsModel() const {
    return lineGroupsModel_;
}

QList<Line> LineManageService::allLines() const {
    QList<Line> lines;
    for (const LineGroup& group : lineGroups_)
        lines.append(group.lines);
    return lines;
}

QList<Line> LineManageService::uniqueLines() const {
    QList<Line> lines;
    QSet<QString> seen;
    for (const LineGroup& group : lineGroups_)
        for (const Line& line : group.lines)
            if (!seen.contains(line.feature)) {
                seen.insert(line.feature);
                lines.append(line);
            }
    return lines;
}

QCoro::Task<LineStore*> LineManageService::_openedStore() {
    if (!store_ && !initError_) {
        if (!initStarted_)
            throw std::logic_error("LineManageService is used before init() was started");
        co_await nextEmission(this, &LineManageService::_initFinished);
    }
    if (initError_)
        std::rethrow_exception(initError_);
    co_return store_.get();
}

QCoro::Task<> LineManageService::refreshLineGroups() {
    QPointer self(this);
    LineStore* store = co_await _openedStore();
    // Made on the store's thread: converting ten thousand lines (and revealing their passwords)
    // is work the UI thread need not wait for.
    QCoro::Task<QList<LineGroup>> reading =
        store->read([&protection = protection_](LineStoreTransaction& transaction) {
            QList<LineGroup> groups;
            const QList<LineGroupDb> records = transaction.allGroupsWithLines();
            groups.reserve(records.size());
            for (const LineGroupDb& record : records)
                groups.append(LineGroup::fromDb(record, protection));
            return groups;
        });
    QList<LineGroup> groups = co_await std::move(reading);
    if (!self)
        co_return;
    _showLineGroups(std::move(groups));
}

void LineManageService::_showLineGroups(QList<LineGroup> groups) {
    lineGroups_ = std::move(groups);
    lineGroupsModel_->setGroups(lineGroups_);
    Q_EMIT lineGroupsChanged();
}

QCoro::Task<> LineManageService::saveOrUpdateLineGroup(LineGroup group) {
    QPointer self(this);
    LineStore* store = co_await _openedStore();
    // Only values cross to the store's thread, not the group's header that the caller may still use.
    LineGroupDb record;
    record.id = group.header->id;
    record.name = group.header->name;
    record.createTime = group.header->createTime;
    QCoro::Task<> writing = store->write(
        [record, lines = group.lines, &protection = protection_](LineStoreTransaction& transaction) mutable {
            const qint64 id = transaction.putGroup(record);
            std::optional<LineGroupDb> stored = transaction.getGroup(id);
            if (!stored)
                throw LineStoreError(QStringLiteral("The group just stored cannot be read back"));
            QList<LineDb> lineRecords;
            lineRecords.reserve(lines.size());
            for (const Line& line : std::as_const(lines))
                lineRecords.append(line.toDb(protection));
            // The put gives each record its stored id, and linking needs no more than that: reading
            // the records back would only cost a second pass over the whole paste.
            transaction.putLinesByFeature(lineRecords);
            for (const LineDb& line : std::as_const(lineRecords))
                stored->addLine(line);
            transaction.saveLinks(*stored);
        });
    co_await std::move(writing);
    if (!self)
        co_return;
    co_await refreshLineGroups();
}

QCoro::Task<> LineManageService::updateLines(QList<Line> lines) {
    QPointer self(this);
    LineStore* store = co_await _openedStore();
    // The changed lines are read back inside the write's own transaction, so what is shown next is
    // what was committed; and only they are read, since a latency test stores one line at a time and
    // reloading every group after each would cost more than the probe.
    QCoro::Task<QList<StoredLine>> writing = store->write([lines, &protection = protection_](
                                                              LineStoreTransaction& transaction) {
        QList<LineDb> records;
        records.reserve(lines.size());
        for (const Line& line : lines)
            records.append(changingValuesOf(line));
        QSet<qint64> ids;
        for (const std::optional<qint64>& id : transaction.updateLinesByFeature(records))
            if (id)
                ids.insert(*id);
        QList<StoredLine> stored;
        const auto placeholder = std::make_shared<LineGroupHeader>();
        for (const LinkedLineDb& linked : transaction.linesWithGroups(ids))
            stored.append(StoredLine{Line::fromDb(linked.line, placeholder, protection), linked.groupIds});
        return stored;
    });
    const QList<StoredLine> stored = co_await std::move(writing);
    if (!self)
        co_return;
    // Store jobs finish in the order they were queued and their continuations run here in that order,
    // so no reload that read an older state can land after this patch.
    std::optional<QList<LineGroup>> patched =
        patchLineGroups(lineGroups_, stored, QDateTime::currentMSecsSinceEpoch());
    if (!patched) {
        co_await refreshLineGroups();
        co_return;
    }
    _showLineGroups(std::move(*patched));
}

QCoro::Task<> LineManageService::renameLineGroup(qint64 groupId, QString name) {
    QPointer self(this);
    LineStore* store = co_await _openedStore();
    QCoro::Task<bool> writing = store->write([groupId, name](LineStoreTransaction& transaction) {
        return transaction.renameGroup(groupId, name);
    });
    co_await std::move(writing);
    if (!self)
        co_return;
    co_await refreshLineGroups();
}

QCoro::Task<> LineManageService::mergeLinesIntoNewGroup(QString name, QList<LineId> ids) {
    QPointer self(this);
    LineStore* store = co_await _openedStore();
    QSet<qint64> lineIds;
    for (const LineId& id : std::as_const(ids))
        lineIds.insert(id.lineId);
    const qint64 createTime = QDateTime::currentMSecsSinceEpoch();
    // One transaction: a crash or a failed write in the middle never leaves the lines in both the new
    // group and the old ones, nor a new group beside old groups that kept everything.
    QCoro::Task<> writing = store->write(
        [name, createTime, lineIds, byGroup = lineIdsByGroup(ids)](LineStoreTransaction& transaction) {
            const QList<LineDb> lines = transaction.linesWithIds(lineIds);
            // Every selected line is gone already: a group without lines is never stored.
            if (lines.isEmpty())
                return;
            LineGroupDb group;
            group.name = name;
            group.createTime = createTime;
            for (const LineDb& line : lines)
                group.addLine(line);
            transaction.putGroupWithLinks(group);
            // The lines are linked from the new group now, so leaving their old groups deletes none of them.
            for (const auto& [groupId, groupLineIds] : byGroup)
                transaction.removeLinesFromGroup(groupId, groupLineIds);
        });
    co_await std::move(writing);
    if (!self)
        co_return;
    co_await refreshLineGroups();
}

QCoro::Task<> LineManageService::removeLinesFromGroups(QList<LineId> ids) {
    QPointer self(this);
    LineStore* store = co_await _openedStore();
    // One transaction per group, so a line taken out of two groups in one call is deleted by the
    // second group's transaction, when that group alone still links it.
    for (const auto& [groupId, lineIds] : lineIdsByGroup(ids)) {
        QCoro::Task<> writing = store->write([groupId, lineIds](LineStoreTransaction& transaction) {
            transaction.removeLinesFromGroup(groupId, lineIds);
        });
        co_await std::move(writing);
        if (!self)
            co_return;
    }
    co_await refreshLineGroups();
}

std::optional<Line> LineManageService::shownCopyOf(const Line& line) const {
    std::optional<Line> sameRecord;
    for (const LineGroup& group : lineGroups_)
        for (const Line& shown : group.lines) {
            if (shown == line)
                return shown;
            if (!sameRecord && line.id && shown.id == line.id)
                sameRecord = shown;
        }
    return sameRecord;
}
