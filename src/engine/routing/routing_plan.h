#pragma once

#include "system_command.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace routing {

// One change to the machine's routing and how to take it out again.
struct RoutingStep {
    enum class Kind {
        Command, // an ip or nft command; removed by another
        Sysctl,  // a value written under /proc/sys; removed by writing back the old value
    };
    Kind kind = Kind::Command;

    SystemProgram program = SystemProgram::Ip;
    QStringList addArguments;
    QByteArray addInput; // standard input of the adding command (an nft script)
    QStringList removeArguments;

    QString sysctlPath;
    QString value;
    // A setting of the adapter itself, gone with it: nothing to record or undo.
    bool belongsToAdapter = false;
};

// What the routing needs to know of one tunnel; the values are literals the configuration parser has
// already checked, and the plan checks them again before they reach a command.
struct RoutingRequest {
    QString interfaceName;
    QString socksServer;      // IPv4 literal: reached around the adapter
    QStringList directRanges; // IPv4 and IPv6 CIDR ranges that stay around the adapter
    bool ipv6 = true;         // false when the machine has no IPv6 at all
    int slot = 0;             // which of kRoutingSlots the tunnel's rules, table and nft table use
};

struct RoutingPlan {
    QList<RoutingStep> steps; // in the order they are applied; removed in the reverse order
    QString error;            // empty when the request was usable
};

// The machine's traffic into the adapter: the engine's marked sockets look up the main table; DNS (port
// 53, whatever the destination) goes to the adapter ahead of everything else, so that a resolver inside
// a Direct range is still answered by the engine; the line's address and the Direct ranges look up the
// main table; everything else skips the main table's default route and ends in a table whose default
// route is the adapter. Only rules that fall through when the adapter is gone.
RoutingPlan planRouting(const RoutingRequest& request);

} // namespace routing
