#include "machine_routing.h"

#include "routing_constants.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace routing {

namespace {

struct SysctlRead {
    bool ok = false;
    QString value;
    QString error;
};

SysctlRead readSysctl(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {false, {}, QStringLiteral("cannot read %1: %2").arg(path, file.errorString())};
    return {true, QString::fromLatin1(file.readAll()).trimmed(), {}};
}

QString writeSysctl(const QString& path, const QString& value) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(value.toLatin1() + '\n') < 0 || !file.flush())
        return QStringLiteral("cannot set %1 to %2: %3").arg(path, value, file.errorString());
    return {};
}

// Returns an error text, empty when the change is out (or was already gone).
QString performUndo(const RoutingUndo& undo) {
    if (undo.kind == RoutingUndo::Kind::Sysctl)
        return writeSysctl(undo.sysctlPath, undo.oldValue);
    return runSystemCommand(undo.program, undo.arguments).error;
}

QList<int> rulePrioritiesInRange(const QString& family) {
    const CommandResult listed = runSystemCommand(
        SystemProgram::Ip, {QStringLiteral("-j"), family, QStringLiteral("rule"), QStringLiteral("show")});
    QList<int> priorities;
    if (!listed.ok)
        return priorities;
    for (const QJsonValue& rule : QJsonDocument::fromJson(listed.output.toUtf8()).array()) {
        const int priority = rule.toObject().value(QLatin1StringView("priority")).toInt(-1);
        if (priority >= kFirstRulePriority && priority <= kLastRulePriority)
            priorities.append(priority);
    }
    return priorities;
}

bool hasNftTable(QLatin1StringView name) {
    const CommandResult listed = runSystemCommand(
        SystemProgram::Nft, {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("tables")});
    if (!listed.ok)
        return false;
    const QJsonArray entries = QJsonDocument::fromJson(listed.output.toUtf8())
                                   .object()
                                   .value(QLatin1StringView("nftables"))
                                   .toArray();
    for (const QJsonValue& entry : entries) {
        const QJsonObject table = entry.toObject().value(QLatin1StringView("table")).toObject();
        if (table.value(QLatin1StringView("family")).toString() == kNftFamily &&
            table.value(QLatin1StringView("name")).toString() == name)
            return true;
    }
    return false;
}

// Removes the rules of one family in the engine's range, counting them in removed; false when some
// are still there.
bool sweepRules(const QString& family, int& removed) {
    // Each pass removes what it saw; a bound keeps a rule that refuses to go from looping forever.
    for (int pass = 0; pass < 4; ++pass) {
        const QList<int> priorities = rulePrioritiesInRange(family);
        if (priorities.isEmpty())
            return true;
        for (int priority : priorities) {
            if (runSystemCommand(SystemProgram::Ip, {family, QStringLiteral("rule"), QStringLiteral("del"),
                                                     QStringLiteral("priority"), QString::number(priority)})
                    .ok)
                ++removed;
        }
    }
    return rulePrioritiesInRange(family).isEmpty();
}

bool tableHasRoutes(const QString& family, int table) {
    const CommandResult listed = runSystemCommand(
        SystemProgram::Ip, {QStringLiteral("-j"), family, QStringLiteral("route"), QStringLiteral("show"),
                            QStringLiteral("table"), QString::number(table)});
    return listed.ok && !QJsonDocument::fromJson(listed.output.toUtf8()).array().isEmpty();
}

} // namespace

MachineRouting::Applied MachineRouting::apply(const RoutingPlan& plan, const QString& stateDir, int slot,
                                              MachineRouting* previous) {
    if (!plan.error.isEmpty())
        return {nullptr, plan.error};
    if (slot < 0 || slot >= kRoutingSlotCount || (previous && previous->slot_ == slot))
        return {nullptr, QStringLiteral("the routing slot %1 is taken").arg(slot)};
    // Destroying it on a failure takes out whatever went in before.
    std::unique_ptr<MachineRouting> routing(new MachineRouting(stateDir, slot));
    if (const QString error = routing->save(); !error.isEmpty())
        return {nullptr, error};
    // Otherwise previous would put src_valid_mark back under the new tunnel's feet when it goes, and the
    // new one, finding it set already, would not know the value to put back in the end.
    if (previous) {
        if (const QString error = routing->takeOverSettings(*previous); !error.isEmpty())
            return {nullptr, error};
    }
    for (const RoutingStep& step : plan.steps) {
        if (step.kind == RoutingStep::Kind::Sysctl) {
            const SysctlRead current = readSysctl(step.sysctlPath);
            if (!current.ok)
                return {nullptr, current.error};
            if (current.value == step.value)
                continue;
            if (!step.belongsToAdapter) {
                RoutingUndo undo;
                undo.kind = RoutingUndo::Kind::Sysctl;
                undo.sysctlPath = step.sysctlPath;
                undo.oldValue = current.value;
                if (const QString error = routing->record(undo); !error.isEmpty())
                    return {nullptr, error};
            }
            if (const QString error = writeSysctl(step.sysctlPath, step.value); !error.isEmpty())
                return {nullptr, error};
            continue;
        }
        // Recorded first: a crash right after the command still leaves a record of it.
        RoutingUndo undo;
        undo.program = step.program;
        undo.arguments = step.removeArguments;
        if (const QString error = routing->record(undo); !error.isEmpty())
            return {nullptr, error};
        const CommandResult added = runSystemCommand(step.program, step.addArguments, step.addInput);
        if (!added.ok)
            return {nullptr,
                    QStringLiteral("cannot route the machine into the adapter: %1").arg(added.error)};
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

MachineRouting::~MachineRouting() {
    for (qsizetype i = undos_.size() - 1; i >= 0; --i) {
        // Routes and the address go with the adapter when it was deleted from outside; nothing is lost
        // when those find nothing to remove.
        if (const QString error = performUndo(undos_[i]); !error.isEmpty())
            qInfo().noquote() << "routing teardown:" << error;
    }
    if (const QString error = removeRoutingState(stateDir_, slot_); !error.isEmpty())
        qWarning().noquote() << error;
}

QString removeRoutingLeftovers(const QString& stateDir) {
    QStringList problems;
    int removed = 0;
    // A crash while one tunnel replaced another leaves a record in each slot; the newer one holds the
    // machine-wide settings, and putting one back twice does no harm.
    for (int slot = kRoutingSlotCount - 1; slot >= 0; --slot) {
        const RoutingStateRead recorded = readRoutingState(stateDir, slot);
        if (!recorded.error.isEmpty()) {
            qWarning().noquote() << recorded.error;
            problems.append(recorded.error);
        }
        for (qsizetype i = recorded.undos.size() - 1; i >= 0; --i) {
            if (performUndo(recorded.undos[i]).isEmpty())
                ++removed;
        }
    }
    bool rulesGone = true;
    for (const QString& family : machineHasIpv6() ? QStringList{QStringLiteral("-4"), QStringLiteral("-6")}
                                                  : QStringList{QStringLiteral("-4")}) {
        rulesGone = sweepRules(family, removed) && rulesGone;
        for (const RoutingSlot& slot : kRoutingSlots) {
            if (!tableHasRoutes(family, slot.table))
                continue;
            if (runSystemCommand(SystemProgram::Ip, {family, QStringLiteral("route"), QStringLiteral("flush"),
                                                     QStringLiteral("table"), QString::number(slot.table)})
                    .ok)
                ++removed;
        }
    }
    for (const RoutingSlot& slot : kRoutingSlots) {
        if (!hasNftTable(slot.nftTable))
            continue;
        const CommandResult deleted =
            runSystemCommand(SystemProgram::Nft,
                             {QStringLiteral("delete"), QStringLiteral("table"), kNftFamily, slot.nftTable});
        deleted.ok ? void(++removed) : problems.append(deleted.error);
    }
    for (int slot = 0; slot < kRoutingSlotCount; ++slot) {
        if (const QString error = removeRoutingState(stateDir, slot); !error.isEmpty())
            problems.append(error);
    }

    if (!rulesGone)
        problems.append(QStringLiteral("rules in the priority range %1-%2 could not be removed")
                            .arg(kFirstRulePriority)
                            .arg(kLastRulePriority));
    if (removed > 0)
        qInfo().noquote() << "removed" << removed << "routing leftovers of an earlier run";
    return problems.join(QStringLiteral("; "));
}

bool machineHasIpv6() {
    return QFileInfo::exists(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
}

} // namespace routing
