#pragma once

#include "lock_intent.h"
#include "lock_ruleset.h"

#include <QElapsedTimer>
#include <QString>

#include <optional>

// The network lock of one network namespace: the intent record and the nft table that enforces it. Only
// the holder of the routing claim (routing_ownership.h) changes the table. The lock outlives the tunnel
// and the engine: it goes only with release().
class NetworkLock {
public:
    explicit NetworkLock(QString intentPath);

    const QString& intentPath() const { return intentPath_; }

    // Reads the record and, when it asks for the lock (or cannot be read), puts the table in place with
    // no line permitted. Returns an error text, empty when the lock is in place or not wanted.
    QString restore();

    // True while the record asks for the lock (as last read or written by this object).
    bool isHeld() const { return intent_.has_value(); }
    // The record's owner and choice; meaningful only while isHeld().
    const netlock::LockIntent& intent() const { return *intent_; }

    // Writes the record (when it changes) and then replaces the table with one that lets permits
    // through. On an error the record stays: a lock that is wanted is never dropped for a failure.
    QString engage(const netlock::LockIntent& intent, const netlock::LockPermits& permits);
    // The table again with other permits, keeping the record; nothing while the lock is not held.
    QString permit(const netlock::LockPermits& permits);

    // Deletes the table, then the record. Returns an error text; what failed is still in place.
    QString release();

    // While held: lists the table and, when someone deleted or changed it, puts it back and returns what
    // was wrong (for the log). Asks nft at most once a second; empty when nothing had to be done.
    QString keepInPlace();

private:
    QString apply();

    QString intentPath_;
    std::optional<netlock::LockIntent> intent_;
    netlock::LockPermits permits_;
    QString applied_; // the table as nft listed it right after the last apply
    QElapsedTimer checked_;
};

// `nft list table` of the lock's table: nothing when it is absent, an error when nft could not be asked.
struct LockTableListing {
    std::optional<QString> table;
    QString error;
};
LockTableListing listLockTable();
