#pragma once

#include "models/line/db/line_db.h"
#include "models/line/db/line_group_db.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <optional>

// A line record as stored, with the groups that link it (ascending ids; none for a record no group links).
struct LinkedLineDb {
    LineDb line;
    QList<qint64> groupIds;
};

// The operations on the line store that the steps of a transaction (LineStore::write / read) call.
// It lives on the store's worker thread and is only ever handed to the steps running there; every
// value reaches SQL as a bound parameter. Any failure throws LineStoreError, which rolls the whole
// transaction back.
class LineStoreTransaction {
public:
    explicit LineStoreTransaction(QSqlDatabase database);

    // Stores the group's properties (not its links). A record without id gets a new one, which is
    // written into the record and returned.
    qint64 putGroup(LineGroupDb& group);
    // Stores the properties and then the pending links; added records without id are first put by
    // feature. Returns the group's id.
    qint64 putGroupWithLinks(LineGroupDb& group);
    // For each record in order: overwrites the stored record of the same feature (keeping its id and
    // its links) or stores a new one. Gives every record its id and returns the ids in input order;
    // two records with the same feature get the same id and the later one's values stay.
    QList<qint64> putLinesByFeature(QList<LineDb>& lines);
    // For each record in order: writes the values that an info refresh or a latency test changes
    // (address, delay, endTime, invalid, ipKind, locationCode) into the stored record of the same
    // feature, and when the record carries an id, only if the stored record still has that id (a line
    // deleted and imported again is another line). The endpoint and the credentials stay as stored:
    // only an import writes them. Nothing is made for a record without a stored match; its entry is
    // absent. Returns the ids in input order.
    QList<std::optional<qint64>> updateLinesByFeature(const QList<LineDb>& lines);
    // Takes the records lineIds out of the group: those no other group links are deleted, and the
    // group too once it links nothing. A group that is gone, and ids it does not link, are passed over.
    void removeLinesFromGroup(qint64 groupId, const QSet<qint64>& lineIds);
    // Stores the group's name alone. Returns whether the group exists.
    bool renameGroup(qint64 id, const QString& name);

    std::optional<LineGroupDb> getGroup(qint64 id);
    // One entry per id, in the given order; absent where no record has that id.
    QList<std::optional<LineDb>> getLines(const QList<qint64>& ids);
    // The links of the deleted records go with them. Returns whether something was deleted / how
    // many records were.
    bool deleteGroup(qint64 id);
    qsizetype deleteLines(const QList<qint64>& ids);

    // Newest (highest id) first, without their links.
    QList<LineGroupDb> allGroups();
    // Like allGroups, with every group's links loaded, in one query.
    QList<LineGroupDb> allGroupsWithLines();
    QList<LineDb> linesWithIds(const QSet<qint64>& ids);
    // The records of ids (once each, ascending id; ids not found are left out) with their back-links,
    // in one query.
    QList<LinkedLineDb> linesWithGroups(const QSet<qint64>& ids);

    // The records a group links, as stored.
    QList<LineDb> linkedLines(qint64 groupId);
    // The records the group links as the store holds them, loaded into the group on first use.
    // Pending changes are not part of this list.
    const QList<LineDb>& groupLines(LineGroupDb& group);
    // How many records the group links once its pending changes are saved.
    qsizetype groupLineCount(LineGroupDb& group);
    // The back-link of a line record: how many groups link it.
    qsizetype linkingGroupCount(qint64 lineId);
    // Writes the group's added and removed links (the group must be stored) and clears them;
    // untouched links stay. The loaded link list is dropped, so the next access reads the store.
    void saveLinks(LineGroupDb& group);

    // Runs one statement that no operation above covers (the schema, pragmas).
    void execute(const QString& sql);

private:
    // A prepared statement kept for the life of the connection: the same few statements run
    // thousands of times in a large import or reload.
    QSqlQuery& statement(const char* sql);
    void run(QSqlQuery& query, const char* what);

    QSqlDatabase database_;
    QHash<const char*, QSqlQuery> statements_;
};
