/*
 * Keeps the two-way mapping between host names and fake addresses. addressFor gives a new name an
 * untouched address, or else that of an expired mapping; nameFor finds the name again and moves
 * its mapping from answered_ to used_. Each mapping sits in one of these two lists while both maps
 * hold iterators to it, so lists and maps must change together.
 */
#include "fake_ip_pool.h"

#include <algorithm>

namespace dataplane {

namespace {

constexpr std::uint32_t kFakeNetwork = makeIpv4(198, 18, 0, 0).value;
constexpr std::uint32_t kFakeMask = 0xfffe0000; // /15

} // namespace

std::string normalizeHostName(std::string_view name) {
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    std::string normalized(name);
    for (char& c : normalized) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return normalized;
}

bool isFakeAddress(Ipv4Address address) {
    return (address.value & kFakeMask) == kFakeNetwork;
}

FakeIpPool::FakeIpPool(std::size_t size, std::function<Clock::time_point()> clock, NewNameRate rate)
    : size_(std::clamp<std::size_t>(size, 1, kMaximumSize)), clock_(std::move(clock)), rate_(rate),
      otherAskers_(rate.perSecond, rate.burst) {}

bool FakeIpPool::recyclable(const Recency& list, Clock::duration hold, Clock::time_point now) const {
    // Mappings enter a list at the front with the current time, so the back is the oldest: if it
    // is still held, so is the rest of the list.
    return !list.empty() && now - list.back().since >= hold;
}

bool FakeIpPool::exhausted() const {
    const Clock::time_point now = clock_();
    return handedOut_ >= size_ && !recyclable(answered_, kUnusedHoldTime, now) &&
           !recyclable(used_, kHoldTime, now);
}

std::optional<Ipv4Address> FakeIpPool::addressFor(std::string_view name, Ipv4Address asker) {
    std::string normalized = normalizeHostName(name);
    if (normalized.empty())
        return std::nullopt;
    if (const auto known = byName_.find(normalized); known != byName_.end())
        return known->second->address;

    const Clock::time_point now = clock_();
    // The rate first: a name refused for it must not cost anyone their mapping.
    if (!mayTakeNewName(asker, now))
        return std::nullopt;
    const std::optional<Ipv4Address> address = freeAddress(now);
    if (!address)
        return std::nullopt;
    answered_.push_front({std::move(normalized), *address, now, false});
    // The name was moved into the list node above, so the key has to be copied from there;
    // normalized no longer holds it.
    byName_.emplace(answered_.front().name, answered_.begin());
    byAddress_.emplace(address->value, answered_.begin());
    return address;
}

bool FakeIpPool::mayTakeNewName(Ipv4Address asker, Clock::time_point now) {
    auto found = askers_.find(asker.value);
    if (found == askers_.end()) {
        // The sweep runs only once the table has reached kMostAskers. If it frees no entry, the
        // asker draws on the shared rate without getting one, which keeps the table from growing
        // further.
        if (askers_.size() >= kMostAskers)
            std::erase_if(askers_, [now](auto& entry) { return entry.second.full(now); });
        if (askers_.size() >= kMostAskers)
            return otherAskers_.take(now);
        found = askers_.emplace(asker.value, CreationRate(rate_.perSecond, rate_.burst)).first;
    }
    return found->second.take(now);
}

std::optional<Ipv4Address> FakeIpPool::freeAddress(Clock::time_point now) {
    if (handedOut_ < size_)
        return Ipv4Address{kFirstAddress.value + std::uint32_t(handedOut_++)};
    // Names nobody connected to go first: taking one of them can mislead nobody who already did.
    for (auto [list, hold] : {std::pair{&answered_, kUnusedHoldTime}, std::pair{&used_, kHoldTime}}) {
        if (!recyclable(*list, hold, now))
            continue;
        const Ipv4Address address = list->back().address;
        forget(*list);
        return address;
    }
    return std::nullopt;
}

void FakeIpPool::forget(Recency& list) {
    // A reference into the list node, so both map entries must be erased before pop_back destroys
    // it.
    const Mapping& oldest = list.back();
    byName_.erase(oldest.name);
    byAddress_.erase(oldest.address.value);
    list.pop_back();
}

std::optional<std::string> FakeIpPool::nameFor(Ipv4Address address) {
    const auto known = byAddress_.find(address.value);
    if (known == byAddress_.end())
        return std::nullopt;
    const Recency::iterator mapping = known->second;
    mapping->since = clock_();
    // Iterators stay valid from one list to the other, so both maps still lead to the mapping.
    used_.splice(used_.begin(), mapping->used ? used_ : answered_, mapping);
    // Set only after the splice, which reads the old value to pick the list the mapping is
    // leaving.
    mapping->used = true;
    return mapping->name;
}

} // namespace dataplane
