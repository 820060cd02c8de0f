#pragma once

#include <QString>

#include <sys/types.h>

// The record that the user means the network lock to hold. It is written (and flushed to the disk with
// its folder) before the lock's table exists and removed only after an explicit release, so a crash, a
// killed engine or a reboot never drops the lock: whoever finds the record puts the lock back.
namespace netlock {

// The default record, in the engine's state folder; the installed service keeps it on a persistent
// folder instead (--intent-file), so that it outlives a reboot.
constexpr char kIntentFileName[] = "network-lock";

struct LockIntent {
    uid_t owner = 0;       // who may release the lock besides root
    bool allowLan = false; // the local networks stay reachable

    bool operator==(const LockIntent&) const = default;
};

struct LockIntentRead {
    enum class State {
        Absent,     // no record: the lock is not wanted
        Present,    // intent holds it
        Unreadable, // a record is there but cannot be trusted: the lock holds, owned by root alone
    };
    State state = State::Absent;
    LockIntent intent;
    QString error; // why an Unreadable record was not used

    bool holdsLock() const { return state != State::Absent; }
};

// Only a regular file of this user that nobody else can write, in exactly the shape writeLockIntent
// gives it, is Present; a record that is there in any other form is Unreadable, never Absent.
LockIntentRead readLockIntent(const QString& path);

// Replaces the record atomically and flushes it and its folder (which is made, mode 0700, if needed).
// Returns an error text, empty once the record is on the disk.
QString writeLockIntent(const QString& path, const LockIntent& intent);

// Removes the record and flushes its folder. Returns an error text, empty once it is gone.
QString removeLockIntent(const QString& path);

} // namespace netlock
