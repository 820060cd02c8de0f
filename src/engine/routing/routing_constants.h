#pragma once

#include <QLatin1StringView>

// The numbers and names the engine claims in the machine's routing. Everything the engine adds lives
// in this priority range, this table and this nft table, so that whatever a crashed run left behind can
// be found and removed without a record of it.
namespace routing {

// Policy rules, before the main table's own rule (32766). The rules use the first few numbers in order;
// the range is what a cleanup sweeps.
constexpr int kFirstRulePriority = 22000;
constexpr int kLastRulePriority = 22009;

// The table that holds the default route into the adapter.
constexpr int kRoutingTable = 22093;

// The nft table that carries the engine's socket mark in connmark for reverse-path filtering.
constexpr QLatin1StringView kNftFamily{"inet"};
constexpr QLatin1StringView kNftTable{"velmoproxy"};

// The adapter's private IPv6 address (a unique local address), so that IPv6 has a source address and a
// route into the adapter, where it is refused at once instead of leaking around the line.
constexpr QLatin1StringView kAdapterIpv6Address{"fd56:4d00:7e57::1"};
constexpr int kAdapterIpv6PrefixLength = 64;

// Lets the kernel use a packet's mark in the reverse-path check, so that replies to marked sockets pass
// rp_filter=1.
constexpr QLatin1StringView kSrcValidMarkSysctl{"/proc/sys/net/ipv4/conf/all/src_valid_mark"};

constexpr QLatin1StringView kDefaultStateDir{"/run/velmoproxy-engine"};

} // namespace routing
