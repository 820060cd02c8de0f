#pragma once

#include "models/line/line_group_header.h"
#include "models/line/line_id.h"

class DataProtection;
struct LineDb;

#include <QHashFunctions>
#include <QJsonObject>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// Asked for the LineId of a line or group that has not been stored yet.
class LineNotStoredError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// One SOCKS5 line as a member of one group: the endpoint and credentials from its resource link,
// what the seller's API says about it and its last measured latency. A line stored once but linked
// from two groups is two Line values with the same id and feature and different groups.
struct Line {
    Q_GADGET
    Q_PROPERTY(QVariant id READ idOrNull CONSTANT)
    Q_PROPERTY(QVariant groupId READ groupIdOrNull CONSTANT)
    Q_PROPERTY(QString groupName READ groupName CONSTANT)
    Q_PROPERTY(QString ip MEMBER ip CONSTANT)
    Q_PROPERTY(qint64 port MEMBER port CONSTANT)
    Q_PROPERTY(qint64 ipKind MEMBER ipKind CONSTANT)
    Q_PROPERTY(QString address MEMBER address CONSTANT)
    Q_PROPERTY(QString locationCode MEMBER locationCode CONSTANT)
    Q_PROPERTY(qint64 endTime MEMBER endTime CONSTANT)
    Q_PROPERTY(bool expired MEMBER expired CONSTANT)
    Q_PROPERTY(bool invalid MEMBER invalid CONSTANT)
    Q_PROPERTY(QVariant delay READ delayOrNull CONSTANT)

public:
    // What a latency probe without answer stores as the delay.
    static constexpr qint64 kNoAnswerDelay = 9999;

    // Store id; absent until stored.
    std::optional<qint64> id;
    // Never null; shared with the group this line object belongs to.
    std::shared_ptr<LineGroupHeader> group;
    QString ip;
    qint64 port = 0;
    QString username;
    // Empty while it cannot be revealed (see unrevealedPassword).
    QString password;
    // The stored, protected text of a password that could not be revealed when the line was loaded
    // (its key was unusable, say a key file others may read); empty otherwise. Writing the line stores
    // this text back unchanged, so that the password is there again once the key is usable.
    QString unrevealedPassword;
    // The fingerprint by which the seller's API and the store know the line.
    QString feature;
    // 1 standard ISP, 2 premium ISP, 3 datacenter, 0 until the API has answered; others kept as sent.
    qint64 ipKind = 0;
    // Location text and code from the API; empty until it has answered.
    QString address;
    QString locationCode;
    // Expiry in milliseconds since 1970-01-01 UTC; 0 while unknown.
    qint64 endTime = 0;
    // Worked out from endTime when loaded or refreshed; never stored.
    bool expired = false;
    // The seller's API did not know the line at the last refresh.
    bool invalid = false;
    // Whole milliseconds from the last latency test, kNoAnswerDelay for no answer; absent until tested.
    std::optional<qint64> delay;

    // A line in a group of its own that has no name and was never stored.
    Line();
    // Throws std::invalid_argument when group is null.
    Line(std::shared_ptr<LineGroupHeader> group, QString ip, qint64 port, QString username, QString password,
         QString feature, qint64 ipKind, QString address, QString locationCode, qint64 endTime, bool expired,
         bool invalid, std::optional<qint64> id = std::nullopt, std::optional<qint64> delay = std::nullopt);

    // Whether the line can be connected through: the seller knows it and it has not expired.
    bool isUsable() const { return !expired && !invalid; }

    // Only for a line read from the store: throws LineNotStoredError when the line's or the group's
    // id is absent.
    LineId groupLineId() const;

    // "password" is written in clear: whoever persists this object protects it.
    QJsonObject toJson() const;
    // Strict: any required member missing or of another type fails the whole read; error (if given)
    // then names the member.
    static std::optional<Line> fromJson(const QJsonObject& json, QString* error = nullptr);

    // The stored record: every stored property, the password protected with protection (protectSecret,
    // which may throw DataProtectionError), or the unrevealed text as it was stored. Neither expired
    // nor the group is carried.
    LineDb toDb(DataProtection& protection) const;
    // The line for a stored record as a member of group: the password revealed (one that cannot be
    // revealed comes back empty, its stored text in unrevealedPassword, with an error log line) and
    // expired worked out against the clock.
    static Line fromDb(const LineDb& record, std::shared_ptr<LineGroupHeader> group,
                       DataProtection& protection);

    QVariant idOrNull() const;
    QVariant groupIdOrNull() const;
    QString groupName() const { return group->name; }
    QVariant delayOrNull() const;

    // Lines are the same line when they have the same store id in the same group; nothing else
    // counts, so a line is found again after a reload however its other fields changed.
    friend bool operator==(const Line& a, const Line& b) {
        return a.id == b.id && a.group->id == b.group->id;
    }
};

size_t qHash(const Line& line, size_t seed = 0) noexcept;

template <> struct std::hash<Line> {
    size_t operator()(const Line& line) const noexcept { return qHash(line); }
};

Q_DECLARE_METATYPE(Line)
