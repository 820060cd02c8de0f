/*
 * Runs one cleanup of the routing and turns its outcome into an exit status. The order matters:
 * the claim comes first, so that nothing is touched while another engine holds the routing, then
 * the network lock is restored, and only then do the leftovers go. A step that fails ends the run
 * before the next one starts.
 */
#include "routing_cleanup_command.h"

#include "machine_routing.h"
#include "network_lock.h"
#include "routing_ownership.h"

#include <QDebug>

namespace routing {

int runRoutingCleanup(const QString& stateDir, const QString& lockDir, const QString& intentPath) {
    const RoutingOwnership::Claim claim = RoutingOwnership::claim(lockDir);
    if (!claim.holder.isEmpty()) {
        qWarning().noquote() << claim.holder
                             << "routes this network namespace; the cleanup leaves its routing alone";
        return kCleanupRoutingInUse;
    }
    // Nobody holds the routing, yet the claim failed. That is an error, not kCleanupRoutingInUse.
    if (!claim.ownership) {
        qCritical().noquote() << "cleanup incomplete:" << claim.error;
        return kCleanupIncomplete;
    }
    // The lock outlives the crashed engine: it stays (and is put back if it went), with no line let
    // through, before the routing into the dead adapter goes.
    NetworkLock lock(intentPath);
    if (const QString error = lock.restore(); !error.isEmpty()) {
        qCritical().noquote() << "cleanup incomplete:" << error;
        return kCleanupIncomplete;
    }
    if (lock.isHeld())
        qInfo().noquote() << "the network lock stays: it belongs to uid" << lock.intent().owner;
    const LeftoverCleanup cleanup = removeRoutingLeftovers(stateDir);
    if (!cleanup.stillInPlace.isEmpty()) {
        qCritical().noquote() << "cleanup incomplete, kept for the next cleanup:" << cleanup.describe();
        return kCleanupIncomplete;
    }
    // The sweep needs no record for rules, routes and nft tables, but old sysctl values are known
    // only from it, so an unusable record alone makes the cleanup incomplete.
    if (!cleanup.notices.isEmpty()) {
        qCritical().noquote() << "cleanup incomplete:" << cleanup.describe();
        return kCleanupIncomplete;
    }
    qInfo().noquote() << "the routing holds nothing of a stopped engine";
    return kCleanupDone;
}

} // namespace routing
