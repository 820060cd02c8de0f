#pragma once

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

// The addresses handed out for names in DNS answers, so that a later connection to the address can
// be routed by name. A name keeps its address while it is mapped; when every address is taken, the
// least recently used mapping is given up for the new name, but only once nobody has used it for
// kHoldTime: an application may still hold the address in a cache of its own (many ignore the TTL of 1)
// or be about to connect to it, and would otherwise reach another name's destination. When every
// address was used within that time, the pool has nothing for a new name.
class FakeIpPool {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kHoldTime = std::chrono::minutes(10);

    // 198.18.0.1 .. 198.19.255.254: the range without the addresses that look like its network and
    // broadcast addresses.
    static constexpr std::size_t kMaximumSize = (std::size_t(1) << 17) - 2;
    static constexpr Ipv4Address kFirstAddress = makeIpv4(198, 18, 0, 1);

    // size is clamped to 1 .. kMaximumSize; tests use small pools to reach recycling, and a clock of
    // their own to pass the hold time.
    explicit FakeIpPool(std::size_t size = kMaximumSize,
                        std::function<Clock::time_point()> clock = Clock::now);

    // The name's address, counted as a use. Nothing for a name that is empty once normalised, and
    // nothing for a new name while every address was used within kHoldTime (exhausted() tells).
    std::optional<Ipv4Address> addressFor(std::string_view name);
    // Whether a new name would get no address now.
    bool exhausted() const;

    // The normalised name an address is mapped to, counted as a use so that a name still being
    // connected to is not recycled. Nothing for an address that has no mapping.
    std::optional<std::string> nameFor(Ipv4Address address);

    std::size_t size() const { return size_; }
    std::size_t mappedCount() const { return byName_.size(); }

private:
    struct Mapping {
        std::string name;
        Ipv4Address address;
        Clock::time_point lastUsed;
    };
    using Recency = std::list<Mapping>; // most recently used first

    void touch(Recency::iterator mapping);

    std::size_t size_;
    std::function<Clock::time_point()> clock_;
    std::size_t handedOut_ = 0; // addresses used at least once, from kFirstAddress upwards
    Recency recency_;
    std::unordered_map<std::string, Recency::iterator> byName_;
    std::unordered_map<std::uint32_t, Recency::iterator> byAddress_;
};

} // namespace dataplane
