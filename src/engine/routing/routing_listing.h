#pragma once

#include "routing_state_file.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The engine's routing as the kernel lists it (ip -j, nft -j). A listing that fails is an error, never an
// empty machine: a cleanup that could not see the rules has not removed them, and a tunnel whose rules
// cannot be seen is not known to be routing anything.
namespace routing {

struct ListedRule {
    int priority = -1;
    // The rule after its priority, in the words and order the engine writes it ("lookup 22093",
    // "to 203.0.113.0/24 lookup main", "not dport 53 lookup main suppress_prefixlength 0"); a selector
    // the engine never writes keeps the rule from matching any of the engine's.
    QStringList selector;
};

struct RuleListing {
    QList<ListedRule> rules;
    QString error; // set when the listing failed; rules is then empty and means nothing
};
// family: "-4" or "-6".
RuleListing listRules(const QString& family);

struct RouteListing {
    QStringList defaultDevices; // the interfaces the table's default routes use
    int routeCount = 0;
    QString error;
};
RouteListing listTableRoutes(const QString& family, int table);

struct NftTableListing {
    QStringList names; // the tables of kNftFamily
    QString error;
};
NftTableListing listNftTables();

// Whether the changes that undo entries take out are still in the machine, asking the kernel at most once
// per listing (a check of a whole record spawns a handful of processes, not one per entry).
class RoutingPresence {
public:
    // True while the change is in place, false when it is gone, nothing when the kernel could not be
    // asked (error() says why).
    std::optional<bool> isInPlace(const RoutingUndo& undo);
    const QString& error() const { return error_; }

private:
    std::optional<bool> ruleInPlace(const QStringList& arguments);
    std::optional<bool> routeInPlace(const QStringList& arguments);
    std::optional<bool> addressInPlace(const QStringList& arguments);
    std::optional<bool> nftTableInPlace(const QStringList& arguments);
    std::optional<bool> sysctlInPlace(const RoutingUndo& undo);
    std::optional<bool> fail(const QString& error);

    QMap<QString, RuleListing> rules_;   // by family
    QMap<QString, RouteListing> routes_; // by family and table
    std::optional<NftTableListing> nftTables_;
    QString error_;
};

} // namespace routing
