#pragma once

#include <QLatin1StringView>

#include <iterator>

// The numbers and names the engine claims in the machine's routing. Everything the engine adds lives
// in this priority range, this table and this nft table, so that whatever a crashed run left behind can
// be found and removed without a record of it.
namespace routing {

// Policy rules, before the main table's own rule (32766); the range is what a cleanup sweeps.
constexpr int kFirstRulePriority = 22000;
constexpr int kLastRulePriority = 22009;

// The nft tables carry the engine's socket mark in connmark for reverse-path filtering.
constexpr QLatin1StringView kNftFamily{"inet"};

// A tunnel's share of the routing. A start that replaces a running tunnel routes the machine into the
// new adapter before the old one's routing goes, so for a moment both are in place: each takes the slot
// the other does not hold, and can be taken out without touching the other's rules, table or nft table.
struct RoutingSlot {
    int firstRulePriority;             // the slot's rules use kRulesPerSlot numbers from here
    int table;                         // holds the default route into the adapter
    QLatin1StringView nftTable;        // in kNftFamily
    QLatin1StringView stateFileSuffix; // the record of the slot's changes
};
constexpr int kRulesPerSlot = 5;
constexpr RoutingSlot kRoutingSlots[] = {
    {kFirstRulePriority, 22093, QLatin1StringView("velmoproxy"), QLatin1StringView("")},
    {kFirstRulePriority + kRulesPerSlot, 22094, QLatin1StringView("velmoproxy-2"), QLatin1StringView("-2")},
};
constexpr int kRoutingSlotCount = int(std::size(kRoutingSlots));
static_assert(kFirstRulePriority + kRoutingSlotCount * kRulesPerSlot - 1 == kLastRulePriority);

// The adapter's private IPv6 address (a unique local address), so that IPv6 has a source address and a
// route into the adapter, where it is refused at once instead of leaking around the line.
constexpr QLatin1StringView kAdapterIpv6Address{"fd56:4d00:7e57::1"};
constexpr int kAdapterIpv6PrefixLength = 64;

// Lets the kernel use a packet's mark in the reverse-path check, so that replies to marked sockets pass
// rp_filter=1.
constexpr QLatin1StringView kSrcValidMarkSysctl{"/proc/sys/net/ipv4/conf/all/src_valid_mark"};

constexpr QLatin1StringView kDefaultStateDir{"/run/velmoproxy-engine"};
// Where the claim on a network namespace's routing is held (routing_ownership.h). It does not follow
// --state-dir: every engine and every cleanup of a machine must meet at the same lock.
constexpr QLatin1StringView kDefaultLockDir{"/run/velmoproxy-engine"};

} // namespace routing
