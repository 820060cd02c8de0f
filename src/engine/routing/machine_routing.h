#pragma once

#include "routing_plan.h"
#include "routing_state_file.h"

#include <QList>
#include <QString>

#include <memory>

namespace routing {

// The machine's routing into one adapter, in place while this object lives. Every change is recorded
// in the state file before it is made; destroying the object takes the changes out in reverse order and
// removes the file.
class MachineRouting {
public:
    struct Applied {
        std::unique_ptr<MachineRouting> routing;
        QString error; // empty when every step is in place; otherwise nothing of the plan is left
    };

    // slot is the plan's routing slot. With previous (the routing of the tunnel this one replaces, in
    // the other slot), the settings previous changed machine-wide pass to this routing: it is the one
    // that puts them back when it goes, and previous leaves them for it.
    static Applied apply(const RoutingPlan& plan, const QString& stateDir, int slot,
                         MachineRouting* previous = nullptr);
    ~MachineRouting();

    MachineRouting(const MachineRouting&) = delete;
    MachineRouting& operator=(const MachineRouting&) = delete;

private:
    MachineRouting(QString stateDir, int slot);
    QString record(const RoutingUndo& undo);
    QString save();
    // Moves the machine-wide settings previous recorded into this routing's record.
    QString takeOverSettings(MachineRouting& previous);

    QString stateDir_;
    int slot_;
    QList<RoutingUndo> undos_;
};

// Takes out what an engine that ended without its teardown left behind: the changes its state file
// records, then anything in the engine's rule range, its table and its nft table. Returns what could not
// be removed, empty when the machine is clean.
QString removeRoutingLeftovers(const QString& stateDir);

// False when the kernel runs without IPv6, so there is nothing of it to route.
bool machineHasIpv6();

} // namespace routing
