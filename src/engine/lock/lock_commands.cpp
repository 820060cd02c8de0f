/*
 * Carries out two one-shot actions on the recorded lock, putting it back or taking it away, and
 * turns the outcome into an exit status. Both claim the routing ownership in lockDir before they
 * change the lock, and keep the claim object until they return. A claim gives a holder's name, an
 * error or the ownership, tested in that order.
 */
#include "lock_commands.h"

#include "network_lock.h"
#include "routing_ownership.h"

#include <QDebug>

namespace netlock {

int runRestoreLock(const QString& lockDir, const QString& intentPath) {
    // Read before the claim, so that without a record the ownership is not even asked for.
    if (!readLockIntent(intentPath).holdsLock()) {
        qInfo().noquote() << "no network lock is recorded in" << intentPath;
        return kLockCommandDone;
    }
    const routing::RoutingOwnership::Claim claim = routing::RoutingOwnership::claim(lockDir);
    if (!claim.holder.isEmpty()) {
        // A holder counts as success here, since the lock stays up; in runReleaseLock the same
        // answer is a failure.
        qInfo().noquote() << claim.holder << "keeps the network lock in place";
        return kLockCommandDone;
    }
    if (!claim.ownership) {
        qCritical().noquote() << "cannot restore the network lock:" << claim.error;
        return kLockCommandFailed;
    }
    NetworkLock lock(intentPath);
    if (const QString error = lock.restore(); !error.isEmpty()) {
        qCritical().noquote() << error;
        return kLockCommandFailed;
    }
    qInfo().noquote() << "the network lock is in place; it belongs to uid" << lock.intent().owner;
    return kLockCommandDone;
}

int runReleaseLock(const QString& lockDir, const QString& intentPath) {
    const routing::RoutingOwnership::Claim claim = routing::RoutingOwnership::claim(lockDir);
    if (!claim.holder.isEmpty()) {
        qCritical().noquote() << claim.holder
                              << "owns the network lock; stop it first, or ask it to stop as root";
        return kLockCommandFailed;
    }
    if (!claim.ownership) {
        qCritical().noquote() << "cannot release the network lock:" << claim.error;
        return kLockCommandFailed;
    }
    if (const QString error = NetworkLock(intentPath).release(); !error.isEmpty()) {
        qCritical().noquote() << error;
        return kLockCommandFailed;
    }
    return kLockCommandDone;
}

} // namespace netlock
