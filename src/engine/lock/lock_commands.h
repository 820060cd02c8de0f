#pragma once

#include <QString>

// The network lock's own actions of `velmoproxy-engine`, for the service manager and the package: at
// boot, before the network comes up, and when the package is removed.
namespace netlock {

// Exit statuses of --restore-lock and --release-lock.
enum LockCommandExitStatus {
    kLockCommandDone = 0,
    kLockCommandFailed = 1,
};

// When the record at intentPath asks for the lock (or cannot be read), puts the lock's table in place
// with no line let through. Without a record nothing is touched. A running engine holds the lock itself.
int runRestoreLock(const QString& lockDir, const QString& intentPath);

// Deletes the lock's table, then its record. A running engine owns the lock: it is asked instead
// (stopProxy as root), and this fails.
int runReleaseLock(const QString& lockDir, const QString& intentPath);

} // namespace netlock
