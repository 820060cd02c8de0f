#include "machine_routing.h"

#include "routing_constants.h"
#include "routing_listing.h"
#include "sysctl_value.h"

#include <QDebug>
#include <QFileInfo>

namespace routing {

namespace {

// Returns an error text, empty when the change is out.
QString performUndo(const RoutingUndo& undo) {
    if (undo.kind == RoutingUndo::Kind::Sysctl)
        return writeSysctl(undo.sysctlPath, undo.oldValue);
    return runSystemCommand(undo.program, undo.arguments).error;
}

// The change an undo entry takes out, as it was made: "ip -4 rule priority 22004 lookup 22093".
QString describeChange(const RoutingUndo& undo) {
    if (undo.kind == RoutingUndo::Kind::Sysctl)
        return QStringLiteral("%1 changed from %2").arg(undo.sysctlPath, undo.oldValue);
    QStringList words = undo.arguments;
    words.removeOne(QStringLiteral("del"));
    words.removeOne(QStringLiteral("delete"));
    return (QStringList{programName(undo.program)} + words).join(u' ');
}

struct UndoPass {
    QList<RoutingUndo> failed; // in the order they were recorded
    QStringList errors;        // one for each failed entry
    int removed = 0;
};

UndoPass performUndos(const QList<RoutingUndo>& undos) {
    UndoPass pass;
    for (qsizetype i = undos.size() - 1; i >= 0; --i) {
        if (const QString error = performUndo(undos[i]); !error.isEmpty()) {
            pass.failed.prepend(undos[i]);
            pass.errors.prepend(error);
        } else {
            ++pass.removed;
        }
    }
    return pass;
}

// A failed undo whose change is gone all the same (a rule deleted from outside, routes and the address
// that went with the adapter) is done; the others are kept, each with why, in problems.
QList<RoutingUndo> stillInPlace(const UndoPass& pass, QStringList& problems) {
    RoutingPresence presence;
    QList<RoutingUndo> kept;
    for (qsizetype i = 0; i < pass.failed.size(); ++i) {
        const std::optional<bool> inPlace = presence.isInPlace(pass.failed[i]);
        if (inPlace == false)
            continue;
        kept.append(pass.failed[i]);
        problems.append(inPlace ? pass.errors[i]
                                : QStringLiteral("%1 (and whether it is gone cannot be told: %2)")
                                      .arg(pass.errors[i], presence.error()));
    }
    return kept;
}

QStringList families() {
    return machineHasIpv6() ? QStringList{QStringLiteral("-4"), QStringLiteral("-6")}
                            : QStringList{QStringLiteral("-4")};
}

// Removes the slot's rules of one family, whatever they are.
void sweepRules(const QString& family, const RoutingSlot& slot, LeftoverCleanup& cleanup) {
    const int first = slot.firstRulePriority;
    const int last = first + kRulesPerSlot - 1;
    QString lastError;
    // Each pass removes what it saw; a bound keeps a rule that refuses to go from looping forever.
    for (int pass = 0; pass < 5; ++pass) {
        const RuleListing listing = listRules(family);
        if (!listing.error.isEmpty()) {
            cleanup.stillInPlace.append(QStringLiteral("cannot list the rules: %1").arg(listing.error));
            return;
        }
        QList<int> priorities;
        for (const ListedRule& rule : listing.rules) {
            if (rule.priority >= first && rule.priority <= last)
                priorities.append(rule.priority);
        }
        if (priorities.isEmpty())
            return;
        if (pass == 4)
            break;
        for (int priority : std::as_const(priorities)) {
            const CommandResult deleted =
                runSystemCommand(SystemProgram::Ip, {family, QStringLiteral("rule"), QStringLiteral("del"),
                                                     QStringLiteral("priority"), QString::number(priority)});
            if (deleted.ok)
                ++cleanup.removed;
            else
                lastError = deleted.error;
        }
    }
    cleanup.stillInPlace.append(QStringLiteral("rules in the priority range %1-%2 could not be removed%3")
                                    .arg(first)
                                    .arg(last)
                                    .arg(lastError.isEmpty() ? QString() : QStringLiteral(": ") + lastError));
}

void sweepTable(const QString& family, const RoutingSlot& slot, LeftoverCleanup& cleanup) {
    const RouteListing before = listTableRoutes(family, slot.table);
    if (!before.error.isEmpty()) {
        cleanup.stillInPlace.append(
            QStringLiteral("cannot list the routes of table %1: %2").arg(slot.table).arg(before.error));
        return;
    }
    if (before.routeCount == 0)
        return;
    const CommandResult flushed =
        runSystemCommand(SystemProgram::Ip, {family, QStringLiteral("route"), QStringLiteral("flush"),
                                             QStringLiteral("table"), QString::number(slot.table)});
    const RouteListing after = listTableRoutes(family, slot.table);
    if (flushed.ok && after.error.isEmpty() && after.routeCount == 0) {
        cleanup.removed += before.routeCount;
        return;
    }
    cleanup.stillInPlace.append(QStringLiteral("the routes of table %1 could not be removed: %2")
                                    .arg(slot.table)
                                    .arg(flushed.ok ? after.error : flushed.error));
}

void sweepNftTable(const RoutingSlot& slot, LeftoverCleanup& cleanup) {
    const NftTableListing listing = listNftTables();
    if (!listing.error.isEmpty()) {
        cleanup.stillInPlace.append(QStringLiteral("cannot list the nft tables: %1").arg(listing.error));
        return;
    }
    if (!listing.names.contains(slot.nftTable))
        return;
    const CommandResult deleted = runSystemCommand(
        SystemProgram::Nft, {QStringLiteral("delete"), QStringLiteral("table"), kNftFamily, slot.nftTable});
    if (deleted.ok)
        ++cleanup.removed;
    else
        cleanup.stillInPlace.append(deleted.error);
}

} // namespace

MachineRouting::Applied MachineRouting::apply(const RoutingPlan& plan, const QString& stateDir, int slot,
                                              MachineRouting* previous) {
    if (!plan.error.isEmpty())
        return {nullptr, plan.error};
    if (slot < 0 || slot >= kRoutingSlotCount || (previous && previous->slot_ == slot))
        return {nullptr, QStringLiteral("the routing slot %1 is taken").arg(slot)};
    std::unique_ptr<MachineRouting> routing(new MachineRouting(stateDir, slot));
    // Whatever went in before a failure comes out again; what would not is told with the failure.
    const auto fail = [&routing](const QString& error) -> Applied {
        const QString left = routing->remove();
        return {nullptr, left.isEmpty() ? error : QStringLiteral("%1; %2").arg(error, left)};
    };
    if (const QString error = routing->save(); !error.isEmpty())
        return fail(error);
    // Otherwise previous would put src_valid_mark back under the new tunnel's feet when it goes, and the
    // new one, finding it set already, would not know the value to put back in the end.
    if (previous) {
        if (const QString error = routing->takeOverSettings(*previous); !error.isEmpty())
            return fail(error);
    }
    for (const RoutingStep& step : plan.steps) {
        if (step.kind == RoutingStep::Kind::Sysctl) {
            const SysctlRead current = readSysctl(step.sysctlPath);
            if (!current.ok)
                return fail(current.error);
            if (current.value == step.value)
                continue;
            if (!step.belongsToAdapter) {
                RoutingUndo undo;
                undo.kind = RoutingUndo::Kind::Sysctl;
                undo.sysctlPath = step.sysctlPath;
                undo.oldValue = current.value;
                if (const QString error = routing->record(undo); !error.isEmpty())
                    return fail(error);
            }
            if (const QString error = writeSysctl(step.sysctlPath, step.value); !error.isEmpty())
                return fail(error);
            continue;
        }
        // Recorded first: a crash right after the command still leaves a record of it.
        RoutingUndo undo;
        undo.program = step.program;
        undo.arguments = step.removeArguments;
        if (const QString error = routing->record(undo); !error.isEmpty())
            return fail(error);
        const CommandResult added = runSystemCommand(step.program, step.addArguments, step.addInput);
        if (!added.ok)
            return fail(QStringLiteral("cannot route the machine into the adapter: %1").arg(added.error));
    }
    return {std::move(routing), {}};
}

MachineRouting::MachineRouting(QString stateDir, int slot) : stateDir_(std::move(stateDir)), slot_(slot) {}

QString MachineRouting::takeOverSettings(MachineRouting& previous) {
    QList<RoutingUndo> kept;
    for (const RoutingUndo& undo : std::as_const(previous.undos_)) {
        if (undo.kind != RoutingUndo::Kind::Sysctl) {
            kept.append(undo);
            continue;
        }
        // Recorded here before it leaves previous's record: a crash in between leaves it in both, and
        // writing the old value back twice does no harm.
        if (const QString error = record(undo); !error.isEmpty())
            return error;
    }
    previous.undos_ = kept;
    return previous.save();
}

QString MachineRouting::record(const RoutingUndo& undo) {
    undos_.append(undo);
    return save();
}

QString MachineRouting::save() {
    return writeRoutingState(stateDir_, slot_, undos_);
}

QString MachineRouting::remove() {
    if (removed_ && undos_.isEmpty())
        return {};
    removed_ = true;
    const UndoPass pass = performUndos(undos_);
    QStringList problems;
    undos_ = stillInPlace(pass, problems);
    // Only a record of what is still in place: the next cleanup retries exactly that.
    const QString recordError = undos_.isEmpty() ? removeRoutingState(stateDir_, slot_) : save();
    if (!recordError.isEmpty()) {
        qWarning().noquote() << "routing teardown:" << recordError;
        if (!undos_.isEmpty())
            problems.append(recordError);
    }
    if (problems.isEmpty())
        return {};
    return QStringLiteral("the routing could not all be taken out (the next cleanup tries again): %1")
        .arg(problems.join(QStringLiteral("; ")));
}

QString MachineRouting::findMissing() const {
    RoutingPresence presence;
    QStringList missing;
    for (const RoutingUndo& undo : undos_) {
        // The sysctls and the adapter's own address do not decide where traffic goes.
        if (undo.kind == RoutingUndo::Kind::Sysctl || undo.arguments.value(1) == u"address")
            continue;
        const std::optional<bool> inPlace = presence.isInPlace(undo);
        if (!inPlace)
            return QStringLiteral("the routing cannot be checked: %1").arg(presence.error());
        if (!*inPlace)
            missing.append(describeChange(undo));
    }
    if (missing.isEmpty())
        return {};
    return QStringLiteral("gone from the routing: %1").arg(missing.join(QStringLiteral(", ")));
}

MachineRouting::~MachineRouting() {
    if (removed_)
        return;
    if (const QString problem = remove(); !problem.isEmpty())
        qWarning().noquote() << "routing teardown:" << problem;
}

LeftoverCleanup removeSlotLeftovers(const QString& stateDir, int slot) {
    LeftoverCleanup cleanup;
    const RoutingStateRead recorded = readRoutingState(stateDir, slot);
    if (!recorded.error.isEmpty())
        cleanup.notices.append(recorded.error);
    const UndoPass pass = performUndos(recorded.undos);
    cleanup.removed += pass.removed;

    const RoutingSlot& routingSlot = kRoutingSlots[slot];
    for (const QString& family : families()) {
        sweepRules(family, routingSlot, cleanup);
        sweepTable(family, routingSlot, cleanup);
    }
    sweepNftTable(routingSlot, cleanup);

    // Checked after the sweep, which may have taken out what an entry failed to.
    const QList<RoutingUndo> kept = stillInPlace(pass, cleanup.stillInPlace);
    const QString recordError =
        kept.isEmpty() ? removeRoutingState(stateDir, slot) : writeRoutingState(stateDir, slot, kept);
    if (!recordError.isEmpty())
        cleanup.stillInPlace.append(recordError);
    return cleanup;
}

LeftoverCleanup removeRoutingLeftovers(const QString& stateDir) {
    LeftoverCleanup cleanup;
    // A crash while one tunnel replaced another leaves a record in each slot; the newer one holds the
    // machine-wide settings, and putting one back twice does no harm.
    for (int slot = kRoutingSlotCount - 1; slot >= 0; --slot) {
        const LeftoverCleanup ofSlot = removeSlotLeftovers(stateDir, slot);
        cleanup.stillInPlace += ofSlot.stillInPlace;
        cleanup.notices += ofSlot.notices;
        cleanup.removed += ofSlot.removed;
    }
    if (cleanup.removed > 0)
        qInfo().noquote() << "removed" << cleanup.removed << "routing leftovers of an earlier run";
    return cleanup;
}

bool machineHasIpv6() {
    return QFileInfo::exists(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
}

} // namespace routing
