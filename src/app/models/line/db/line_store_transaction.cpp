/*
 * Turns each line store operation into prepared SQL run over one database connection. Statements
 * are prepared on first use and cached. A method binds its values by position, runs the statement
 * through a shared step that throws on failure, copies the rows into plain records and then
 * finishes the query so that it can be used again. Changes to a group's links wait inside the
 * group object until they are written, and the group's loaded list is a cache of what the store
 * held. Stored ids tie the steps together, so lines and groups have to be stored before the links
 * between them.
 */
#include "models/line/db/line_store_transaction.h"

#include "models/line/db/line_store_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QVariant>

namespace {

// The order here is a contract with readLine, which reads by position: a column added or moved has
// to change there too. With twelve columns, whatever a query selects after them starts at index
// 12, as in linesWithGroups. Queries using this list must alias LineDb as l.
const char* const kLineColumns =
    "l.id, l.address, l.delay, l.endTime, l.feature, l.invalid, l.ip, l.ipKind, l.locationCode, l.password, "
    "l.port, l.username";

// An absent number becomes a null QVariant that still has an integer type, which binds as SQL NULL
// rather than 0. That keeps "no delay yet" apart from a measured delay of 0.
QVariant nullableInteger(const std::optional<qint64>& value) {
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<qint64>());
}

// Qt binds a null QString as SQL NULL; the text columns hold empty text instead.
QVariant text(const QString& value) {
    // QString(QLatin1String("")) is empty but not null, which is the difference the binding looks
    // at.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

std::optional<qint64> optionalInteger(const QVariant& value) {
    return value.isNull() ? std::nullopt : std::optional<qint64>(value.toLongLong());
}

// Missing texts read as empty and a missing flag as no, as older or foreign records may hold NULLs.
LineDb readLine(const QSqlQuery& query, int first) {
    // The parameter first is the index of l.id in the row: 0 where the line columns open the
    // SELECT, 3 in allGroupsWithLines, where three group columns precede them. There the address
    // is read from index 4 and the username from index 14.
    LineDb line;
    line.id = optionalInteger(query.value(first));
    line.address = query.value(first + 1).toString();
    line.delay = optionalInteger(query.value(first + 2));
    line.endTime = query.value(first + 3).toLongLong();
    line.feature = query.value(first + 4).toString();
    line.invalid = query.value(first + 5).toLongLong() != 0;
    line.ip = query.value(first + 6).toString();
    line.ipKind = query.value(first + 7).toLongLong();
    line.locationCode = query.value(first + 8).toString();
    line.password = query.value(first + 9).toString();
    line.port = query.value(first + 10).toLongLong();
    line.username = query.value(first + 11).toString();
    return line;
}

// Expects id, createTime and name as the first three columns. The link list is not filled here, so
// groupLines reads it later unless the caller supplies it.
LineGroupDb readGroup(const QSqlQuery& query) {
    LineGroupDb group;
    group.id = query.value(0).toLongLong();
    group.createTime = query.value(1).toLongLong();
    group.name = query.value(2).toString();
    return group;
}

// A list of ids travels as one bound JSON array that SQL unpacks with json_each, so the statement
// stays fixed whatever the number of ids.
QString idArray(const auto& ids) {
    // The ids 3 and 7 become the text [3,7]. No ids give [], which json_each unpacks to no rows,
    // so callers need no special case for an empty input.
    QJsonArray array;
    for (qint64 id : ids)
        array.append(id);
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

} // namespace

// A QSqlDatabase is a handle, so the copy kept here works on the same connection as the caller's.
LineStoreTransaction::LineStoreTransaction(QSqlDatabase database) : database_(std::move(database)) {}

// The cache compares the pointer, not the text behind it. Every sql passed in must therefore keep
// its address and content as long as this object lives, as string literals and the static
// QByteArrays below do; a temporary buffer could later be taken for another statement. The
// returned reference holds only until another statement is added, since a growing QHash may move
// its entries.
QSqlQuery& LineStoreTransaction::statement(const char* sql) {
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
        QSqlQuery query(database_);
        // Rows are only ever walked with next(), so the driver need not keep the ones already
        // passed.
        query.setForwardOnly(true);
        // A statement that fails to prepare throws before the insertion below, so a broken query
        // never enters the cache.
        if (!query.prepare(QString::fromUtf8(sql)))
            throw LineStoreError(QStringLiteral("The line store could not prepare a statement: %1")
                                     .arg(query.lastError().text()));
        it = statements_.insert(sql, std::move(query));
    }
    return *it;
}

// On success the query is left active for the caller, who reads its rows or row count and then
// calls finish().
void LineStoreTransaction::run(QSqlQuery& query, const char* what) {
    if (!query.exec()) {
        // The text is taken first because finish() can clear the query's last error. Finishing
        // before the throw keeps the cached statement from staying active after a failure.
        const QString error = query.lastError().text();
        query.finish();
        throw LineStoreError(
            QStringLiteral("The line store could not %1: %2").arg(QLatin1String(what), error));
    }
}

// The query is local and uncached, as these statements are not meant to be repeated. The SQL text
// becomes part of the error message, so stored values must stay out of it.
void LineStoreTransaction::execute(const QString& sql) {
    QSqlQuery query(database_);
    if (!query.exec(sql))
        throw LineStoreError(
            QStringLiteral("The line store could not run %1: %2").arg(sql, query.lastError().text()));
}

// An absent id is bound as NULL, which conflicts with no record, so the insert makes a new one. A
// known id updates the existing row in place instead of replacing it. RETURNING yields the id in
// both cases.
qint64 LineStoreTransaction::putGroup(LineGroupDb& group) {
    QSqlQuery& query = statement("INSERT INTO LineGroupDb (id, createTime, name) VALUES (?, ?, ?) "
                                 "ON CONFLICT (id) DO UPDATE SET createTime = excluded.createTime, "
                                 "name = excluded.name RETURNING id");
    query.bindValue(0, nullableInteger(group.id));
    query.bindValue(1, group.createTime);
    query.bindValue(2, text(group.name));
    run(query, "store a group");
    if (!query.next())
        throw LineStoreError(QStringLiteral("The line store gave no id for a stored group"));
    group.id = query.value(0).toLongLong();
    query.finish();
    return *group.id;
}

qint64 LineStoreTransaction::putGroupWithLinks(LineGroupDb& group) {
    QList<LineDb> unstored;
    for (const LineDb& line : std::as_const(group.addedLines))
        if (!line.id)
            unstored.append(line);
    if (!unstored.isEmpty()) {
        putLinesByFeature(unstored);
        // The copies without an id must go before the stored ones are added; saveLinks throws when
        // it meets one.
        group.addedLines.removeIf([](const LineDb& line) { return !line.id; });
        for (const LineDb& line : std::as_const(unstored))
            group.addLine(line);
    }
    // This comes before saveLinks because a new group has no id to link with until it is stored.
    const qint64 id = putGroup(group);
    saveLinks(group);
    return id;
}

// One upsert runs per line, so a later line meets the records made by earlier ones. For new
// features A, B, A the result could be 5, 6, 5: the third pass finds A's record and overwrites it.
QList<qint64> LineStoreTransaction::putLinesByFeature(QList<LineDb>& lines) {
    // The input's id is not used: the feature alone decides which record a line is.
    QSqlQuery& query = statement(
        "INSERT INTO LineDb (address, delay, endTime, feature, invalid, ip, ipKind, locationCode, password, "
        "port, username) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (feature) DO UPDATE SET address = excluded.address, delay = excluded.delay, "
        "endTime = excluded.endTime, invalid = excluded.invalid, ip = excluded.ip, ipKind = excluded.ipKind, "
        "locationCode = excluded.locationCode, password = excluded.password, port = excluded.port, "
        "username = excluded.username RETURNING id");
    QList<qint64> ids;
    ids.reserve(lines.size());
    for (LineDb& line : lines) {
        query.bindValue(0, text(line.address));
        query.bindValue(1, nullableInteger(line.delay));
        query.bindValue(2, line.endTime);
        query.bindValue(3, text(line.feature));
        query.bindValue(4, line.invalid ? 1 : 0);
        query.bindValue(5, text(line.ip));
        query.bindValue(6, line.ipKind);
        query.bindValue(7, text(line.locationCode));
        query.bindValue(8, text(line.password));
        query.bindValue(9, line.port);
        query.bindValue(10, text(line.username));
        run(query, "store a line");
        if (!query.next())
            throw LineStoreError(QStringLiteral("The line store gave no id for a stored line"));
        line.id = query.value(0).toLongLong();
        query.finish();
        ids.append(*line.id);
    }
    return ids;
}

// With a NULL id, coalesce turns the condition into id = id, so the feature alone decides. With an
// id both must match: if the feature is stored under 9 and the record carries 7, no row is
// changed.
QList<std::optional<qint64>> LineStoreTransaction::updateLinesByFeature(const QList<LineDb>& lines) {
    QSqlQuery& query = statement(
        "UPDATE LineDb SET address = ?, delay = ?, endTime = ?, invalid = ?, ipKind = ?, locationCode = ? "
        "WHERE feature = ? AND id = coalesce(?, id) RETURNING id");
    QList<std::optional<qint64>> ids;
    ids.reserve(lines.size());
    for (const LineDb& line : lines) {
        query.bindValue(0, text(line.address));
        query.bindValue(1, nullableInteger(line.delay));
        query.bindValue(2, line.endTime);
        query.bindValue(3, line.invalid ? 1 : 0);
        query.bindValue(4, line.ipKind);
        query.bindValue(5, text(line.locationCode));
        query.bindValue(6, text(line.feature));
        query.bindValue(7, nullableInteger(line.id));
        run(query, "update a line");
        // No returned row means no match. The absent entry is still appended, so that result i
        // belongs to input line i.
        ids.append(query.next() ? std::optional<qint64>(query.value(0).toLongLong()) : std::nullopt);
        query.finish();
    }
    return ids;
}

void LineStoreTransaction::removeLinesFromGroup(qint64 groupId, const QSet<qint64>& lineIds) {
    std::optional<LineGroupDb> group = getGroup(groupId);
    if (!group)
        return;
    QList<qint64> toUnlink;
    QList<qint64> toDelete;
    for (const LineDb& line : groupLines(*group)) {
        if (!lineIds.contains(*line.id))
            continue;
        toUnlink.append(*line.id);
        // This line came from the group's own links, so a count of 1 means no other group holds
        // it. The count has to be taken before any link is removed.
        if (linkingGroupCount(*line.id) == 1)
            toDelete.append(*line.id);
    }
    if (!toDelete.isEmpty())
        deleteLines(toDelete);
    for (qint64 lineId : std::as_const(toUnlink))
        group->removeLine(lineId);
    saveLinks(*group);
    // Saving the removals dropped the loaded list, so this count reads the store afresh. A group
    // that had no links to begin with is deleted here as well.
    if (groupLineCount(*group) == 0)
        deleteGroup(groupId);
}

bool LineStoreTransaction::renameGroup(qint64 id, const QString& name) {
    QSqlQuery& query = statement("UPDATE LineGroupDb SET name = ? WHERE id = ?");
    query.bindValue(0, text(name));
    query.bindValue(1, id);
    run(query, "rename a group");
    // SQLite counts a matched row as changed even if it already had this name, so false means that
    // no such group exists.
    const bool renamed = query.numRowsAffected() > 0;
    query.finish();
    return renamed;
}

std::optional<LineGroupDb> LineStoreTransaction::getGroup(qint64 id) {
    QSqlQuery& query = statement("SELECT id, createTime, name FROM LineGroupDb WHERE id = ?");
    query.bindValue(0, id);
    run(query, "read a group");
    std::optional<LineGroupDb> group;
    if (query.next())
        group = readGroup(query);
    query.finish();
    return group;
}

QList<std::optional<LineDb>> LineStoreTransaction::getLines(const QList<qint64>& ids) {
    const QList<LineDb> found = linesWithIds(QSet<qint64>(ids.begin(), ids.end()));
    // The map points into found, which must stay alive and unchanged until the copies are made.
    QHash<qint64, const LineDb*> byId;
    for (const LineDb& line : found)
        byId.insert(*line.id, &line);
    QList<std::optional<LineDb>> lines;
    lines.reserve(ids.size());
    for (qint64 id : ids) {
        const LineDb* line = byId.value(id);
        lines.append(line ? std::optional<LineDb>(*line) : std::nullopt);
    }
    return lines;
}

bool LineStoreTransaction::deleteGroup(qint64 id) {
    QSqlQuery& query = statement("DELETE FROM LineGroupDb WHERE id = ?");
    query.bindValue(0, id);
    run(query, "delete a group");
    const bool deleted = query.numRowsAffected() > 0;
    query.finish();
    return deleted;
}

// The result counts records actually deleted, so unknown or repeated ids do not raise it.
qsizetype LineStoreTransaction::deleteLines(const QList<qint64>& ids) {
    QSqlQuery& query = statement("DELETE FROM LineDb WHERE id IN (SELECT value FROM json_each(?))");
    query.bindValue(0, idArray(ids));
    run(query, "delete lines");
    const qsizetype deleted = query.numRowsAffected();
    query.finish();
    return deleted;
}

QList<LineGroupDb> LineStoreTransaction::allGroups() {
    QSqlQuery& query = statement("SELECT id, createTime, name FROM LineGroupDb ORDER BY id DESC");
    run(query, "read the groups");
    QList<LineGroupDb> groups;
    while (query.next())
        groups.append(readGroup(query));
    query.finish();
    return groups;
}

QList<LineGroupDb> LineStoreTransaction::allGroupsWithLines() {
    // Being static gives the text one lasting address, which the statement cache uses as its key.
    static const QByteArray sql = QByteArray("SELECT g.id, g.createTime, g.name, ") + kLineColumns +
                                  " FROM LineGroupDb g LEFT JOIN LineGroupDb_lines gl ON gl.groupId = g.id "
                                  "LEFT JOIN LineDb l ON l.id = gl.lineId ORDER BY g.id DESC, l.id";
    QSqlQuery& query = statement(sql.constData());
    run(query, "read the groups");
    QList<LineGroupDb> groups;
    while (query.next()) {
        const qint64 groupId = query.value(0).toLongLong();
        // Sorting by g.id keeps the rows of one group together, so a changed id is enough to start
        // the next group.
        if (groups.isEmpty() || groups.last().id != groupId) {
            groups.append(readGroup(query));
            // An empty list marks the links as loaded. Left absent, it would make groupLines query
            // the store again for a group without lines.
            groups.last().loadedLines.emplace();
        }
        // A group without links, or a link whose record is gone, gives a row without a line.
        if (!query.value(3).isNull())
            groups.last().loadedLines->append(readLine(query, 3));
    }
    query.finish();
    return groups;
}

QList<LineDb> LineStoreTransaction::linesWithIds(const QSet<qint64>& ids) {
    static const QByteArray sql =
        QByteArray("SELECT ") + kLineColumns +
        " FROM LineDb l WHERE l.id IN (SELECT value FROM json_each(?)) ORDER BY l.id";
    QSqlQuery& query = statement(sql.constData());
    query.bindValue(0, idArray(ids));
    run(query, "read lines");
    QList<LineDb> lines;
    while (query.next())
        lines.append(readLine(query, 0));
    query.finish();
    return lines;
}

QList<LinkedLineDb> LineStoreTransaction::linesWithGroups(const QSet<qint64>& ids) {
    static const QByteArray sql =
        QByteArray("SELECT ") + kLineColumns +
        ", gl.groupId FROM LineDb l LEFT JOIN LineGroupDb_lines gl ON gl.lineId = l.id "
        "WHERE l.id IN (SELECT value FROM json_each(?)) ORDER BY l.id, gl.groupId";
    QSqlQuery& query = statement(sql.constData());
    query.bindValue(0, idArray(ids));
    run(query, "read lines with their groups");
    QList<LinkedLineDb> lines;
    while (query.next()) {
        const qint64 id = query.value(0).toLongLong();
        if (lines.isEmpty() || lines.last().line.id != id)
            lines.append(LinkedLineDb{readLine(query, 0), {}});
        if (!query.value(12).isNull())
            lines.last().groupIds.append(query.value(12).toLongLong());
    }
    query.finish();
    return lines;
}

// The inner join leaves out a link whose line record does not exist.
QList<LineDb> LineStoreTransaction::linkedLines(qint64 groupId) {
    static const QByteArray sql = QByteArray("SELECT ") + kLineColumns +
                                  " FROM LineGroupDb_lines gl JOIN LineDb l ON l.id = gl.lineId "
                                  "WHERE gl.groupId = ? ORDER BY l.id";
    QSqlQuery& query = statement(sql.constData());
    query.bindValue(0, groupId);
    run(query, "read the lines of a group");
    QList<LineDb> lines;
    while (query.next())
        lines.append(readLine(query, 0));
    query.finish();
    return lines;
}

// A group without an id cannot have stored links, so it gets an empty list without a query. The
// returned reference points into the group and ends when saveLinks drops the list.
const QList<LineDb>& LineStoreTransaction::groupLines(LineGroupDb& group) {
    if (!group.loadedLines)
        group.loadedLines = group.id ? linkedLines(*group.id) : QList<LineDb>();
    return *group.loadedLines;
}

qsizetype LineStoreTransaction::groupLineCount(LineGroupDb& group) {
    QSet<qint64> linked;
    for (const LineDb& line : groupLines(group))
        linked.insert(*line.id);
    qsizetype unstored = 0;
    for (const LineDb& line : std::as_const(group.addedLines)) {
        if (line.id)
            linked.insert(*line.id);
        else
            ++unstored;
    }
    linked.subtract(group.removedLineIds);
    return linked.size() + unstored;
}

qsizetype LineStoreTransaction::linkingGroupCount(qint64 lineId) {
    QSqlQuery& query = statement("SELECT count(*) FROM LineGroupDb_lines WHERE lineId = ?");
    query.bindValue(0, lineId);
    run(query, "count the groups of a line");
    const qsizetype count = query.next() ? query.value(0).toLongLong() : 0;
    query.finish();
    return count;
}

void LineStoreTransaction::saveLinks(LineGroupDb& group) {
    if (!group.id)
        throw std::logic_error("The links of a group can only be saved once the group is stored");
    if (!group.hasPendingLinks())
        return;
    QSqlQuery& removeLink = statement("DELETE FROM LineGroupDb_lines WHERE groupId = ? AND lineId = ?");
    for (qint64 lineId : std::as_const(group.removedLineIds)) {
        removeLink.bindValue(0, *group.id);
        removeLink.bindValue(1, lineId);
        run(removeLink, "unlink a line");
    }
    // Fetched only once the removals are done, because adding this statement to the cache may move
    // the one removeLink refers to.
    QSqlQuery& addLink = statement("INSERT OR IGNORE INTO LineGroupDb_lines (groupId, lineId) VALUES (?, ?)");
    for (const LineDb& line : std::as_const(group.addedLines)) {
        if (!line.id)
            throw std::logic_error("A group can only link a stored line");
        addLink.bindValue(0, *group.id);
        addLink.bindValue(1, *line.id);
        run(addLink, "link a line");
    }
    // Reached only when every statement succeeded; a failure above leaves the pending changes in
    // the group.
    group.addedLines.clear();
    group.addedLineIds.clear();
    group.removedLineIds.clear();
    group.loadedLines.reset();
}
