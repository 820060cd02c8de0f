#pragma once

#include "routing_plan.h"
#include "routing_state_file.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace routing {

// The machine's routing into one adapter, in place while this object lives. Every change is recorded
// in the state file before it is made. remove() (or the destructor) takes the changes out in reverse
// order; what could not be taken out stays recorded, so that the next cleanup tries again.
class MachineRouting {
public:
    struct Applied {
        std::unique_ptr<MachineRouting> routing;
        QString error; // empty when every step is in place; otherwise the plan was taken out again
    };

    // slot is the plan's routing slot, which must hold nothing (see removeRoutingLeftovers). With previous
    // (the routing of the tunnel this one replaces, in the other slot), the settings previous changed
    // machine-wide pass to this routing: it is the one that puts them back when it goes, and previous
    // leaves them for it.
    static Applied apply(const RoutingPlan& plan, const QString& stateDir, int slot,
                         MachineRouting* previous = nullptr);
    // remove() unless it was called; what it could not take out is logged (and stays recorded).
    ~MachineRouting();

    MachineRouting(const MachineRouting&) = delete;
    MachineRouting& operator=(const MachineRouting&) = delete;

    // Takes every change out, in reverse order. A change that is already gone (a rule someone deleted,
    // a route that went with its adapter) counts as taken out. Returns what is still in place, or could
    // not be checked, empty when nothing is; those changes stay in the state file, and a later call
    // tries them again.
    QString remove();

    // What of this routing is no longer in place: its rules, its table's default routes and its nft
    // table (someone deleted them, or a tool flushed the rules). Empty while all is there; a listing that
    // fails is reported too, since the routing is then not known to be there.
    QString findMissing() const;

private:
    MachineRouting(QString stateDir, int slot);
    QString record(const RoutingUndo& undo);
    QString save();
    // Moves the machine-wide settings previous recorded into this routing's record.
    QString takeOverSettings(MachineRouting& previous);

    QString stateDir_;
    int slot_;
    QList<RoutingUndo> undos_;
    bool removed_ = false;
};

// What a cleanup of the engine's routing left.
struct LeftoverCleanup {
    QStringList stillInPlace; // changes that could not be taken out or checked; kept in the state file
    QStringList notices;      // records that were damaged or held entries the engine does not make
    int removed = 0;          // changes taken out

    bool isClean() const { return stillInPlace.isEmpty(); }
    QString describe() const { return (stillInPlace + notices).join(QStringLiteral("; ")); }
};

// Takes out what an engine that ended without its full teardown left in one routing slot: the changes
// its state file records, then anything else in the slot's rules, table and nft table. Only for the
// owner of the routing (routing_ownership.h) while no routing of its own is in that slot.
LeftoverCleanup removeSlotLeftovers(const QString& stateDir, int slot);
// The same for every slot.
LeftoverCleanup removeRoutingLeftovers(const QString& stateDir);

// False when the kernel runs without IPv6, so there is nothing of it to route.
bool machineHasIpv6();

} // namespace routing
