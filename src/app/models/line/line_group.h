#pragma once

#include "models/line/line.h"
#include "models/line/line_group_header.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class DataProtection;
struct LineGroupDb;

// A named group of lines, as one import made it or a merge put it together.
//
// There is no equality: lines compare by store ids, and no rule says when two groups are the same.
struct LineGroup {
    Q_GADGET
    Q_PROPERTY(QVariant id READ idOrNull CONSTANT)
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(qint64 createTime READ createTime CONSTANT)

public:
    // Never null. Id, name and creation time, shared with the lines made for this group; renaming
    // means changing header->name.
    std::shared_ptr<LineGroupHeader> header;
    // Each line keeps the group it was made with; lines made for this group share header.
    QList<Line> lines;

    LineGroup();
    LineGroup(QString name, qint64 createTime, QList<Line> lines = {},
              std::optional<qint64> id = std::nullopt);
    // A group around an existing header, e.g. the one a line refers to. Throws std::invalid_argument
    // when header is null.
    explicit LineGroup(std::shared_ptr<LineGroupHeader> header, QList<Line> lines = {});

    // "lines" is always written as an empty array, so that a line's JSON never repeats its
    // group's other lines.
    QJsonObject toJson() const;
    // Strict like Line::fromJson; the elements of "lines" are read as lines, each with its own group.
    static std::optional<LineGroup> fromJson(const QJsonObject& json, QString* error = nullptr);

    // The stored record: id, name and creation time, with every line (Line::toDb) as a pending link.
    LineGroupDb toDb(DataProtection& protection) const;
    // The group for a stored record whose links have been loaded: its lines made with Line::fromDb
    // and ordered as the line list shows them (see orderLinesForDisplay).
    static LineGroup fromDb(const LineGroupDb& record, DataProtection& protection);
    // Usable lines first, then the ones the seller did not recognise; within each, fastest first and
    // untested last. Lines equal in these go by store id, so a group ordered again after some of its
    // lines changed looks as it would after a reload; lines without id keep their order.
    static void orderLinesForDisplay(QList<Line>& lines);

    QVariant idOrNull() const;
    QString name() const { return header->name; }
    qint64 createTime() const { return header->createTime; }
};

Q_DECLARE_METATYPE(LineGroup)
