#pragma once

#include "creation_rate.h"
#include "ipv4_address.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace dataplane {

// The lower-case form of a host name without its trailing dot, under which names are mapped and
// routed: "Example.COM." and "example.com" are one name. Only ASCII letters change case.
std::string normalizeHostName(std::string_view name);

// Whether the address lies in 198.18.0.0/15, the benchmarking range the fake addresses come from. A
// connection to such an address without a mapping is refused.
bool isFakeAddress(Ipv4Address address);

// How fast one asking address may bring new names into the pool: a burst, then so many a second. Names
// already mapped are answered whatever the rate. Every local process asks from the same address, so the
// rate is what all of them share; it is there so that a flood cannot take the pool from everyone for
// longer than it lasts.
struct NewNameRate {
    double perSecond = 200;
    double burst = 4000;
};

// The addresses handed out for names in DNS answers, so that a later connection to the address can
// be routed by name. A name keeps its address while it is mapped.
//
// A mapping is held for long (kHoldTime since its last use) only once it was used: the data plane
// asks nameFor() for every connection and datagram to a fake address, and that is the use. An
// application may keep a used address in a cache of its own (many ignore the TTL of 1) and would
// otherwise reach another name's destination. A name that was answered but never used is held only
// kUnusedHoldTime, counted from its first answer (asking again does not extend it, or a flood could
// hold its names by asking them over and over). Such names are given up first, and only when the pool
// has no address that was never handed out: while there is room, a late connection still finds its
// name. When every address is held, a new name gets nothing (and its query SERVFAIL).
class FakeIpPool {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kHoldTime = std::chrono::minutes(10);
    static constexpr Clock::duration kUnusedHoldTime = std::chrono::seconds(10);
    // Asking addresses whose rate is tracked; beyond it, new askers share one rate.
    static constexpr std::size_t kMostAskers = 1024;

    // 198.18.0.1 .. 198.19.255.254: the range without the addresses that look like its network and
    // broadcast addresses.
    static constexpr std::size_t kMaximumSize = (std::size_t(1) << 17) - 2;
    static constexpr Ipv4Address kFirstAddress = makeIpv4(198, 18, 0, 1);

    // size is clamped to 1 .. kMaximumSize; tests use small pools to reach recycling, and a clock of
    // their own to pass the hold times.
    explicit FakeIpPool(std::size_t size = kMaximumSize,
                        std::function<Clock::time_point()> clock = Clock::now, NewNameRate rate = {});

    // The name's address. Nothing for a name that is empty once normalised, and nothing for a new name
    // while asker has used up its rate of new names or every address is held (exhausted() tells).
    std::optional<Ipv4Address> addressFor(std::string_view name, Ipv4Address asker = {});
    // Whether a new name would get no address now, whoever asked.
    bool exhausted() const;

    // The normalised name an address is mapped to, counted as a use: the mapping is then held for
    // kHoldTime after the last one. Nothing for an address that has no mapping.
    std::optional<std::string> nameFor(Ipv4Address address);

    std::size_t size() const { return size_; }
    std::size_t mappedCount() const { return byName_.size(); }
    std::size_t usedCount() const { return used_.size(); }

private:
    struct Mapping {
        std::string name;
        Ipv4Address address;
        Clock::time_point since; // the first answer, or the last use once used
        bool used = false;
    };
    using Recency = std::list<Mapping>; // most recent first

    bool mayTakeNewName(Ipv4Address asker, Clock::time_point now);
    // The address a new name may have now, taken from whoever held it; nothing when all are held.
    std::optional<Ipv4Address> freeAddress(Clock::time_point now);
    bool recyclable(const Recency& list, Clock::duration hold, Clock::time_point now) const;
    void forget(Recency& list);

    std::size_t size_;
    std::function<Clock::time_point()> clock_;
    NewNameRate rate_;
    std::size_t handedOut_ = 0; // addresses mapped at least once, from kFirstAddress upwards
    Recency answered_;          // never used
    Recency used_;
    std::unordered_map<std::string, Recency::iterator> byName_;
    std::unordered_map<std::uint32_t, Recency::iterator> byAddress_;
    std::unordered_map<std::uint32_t, CreationRate> askers_;
    CreationRate otherAskers_;
};

} // namespace dataplane
