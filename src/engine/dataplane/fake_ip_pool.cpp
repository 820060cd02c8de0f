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

FakeIpPool::FakeIpPool(std::size_t size, std::function<Clock::time_point()> clock)
    : size_(std::clamp<std::size_t>(size, 1, kMaximumSize)), clock_(std::move(clock)) {}

bool FakeIpPool::exhausted() const {
    return handedOut_ >= size_ && clock_() - recency_.back().lastUsed < kHoldTime;
}

std::optional<Ipv4Address> FakeIpPool::addressFor(std::string_view name) {
    std::string normalized = normalizeHostName(name);
    if (normalized.empty())
        return std::nullopt;
    if (const auto known = byName_.find(normalized); known != byName_.end()) {
        touch(known->second);
        return known->second->address;
    }

    if (exhausted())
        return std::nullopt;
    Ipv4Address address;
    if (handedOut_ < size_) {
        address = {kFirstAddress.value + std::uint32_t(handedOut_)};
        ++handedOut_;
    } else {
        const Mapping& oldest = recency_.back();
        address = oldest.address;
        byName_.erase(oldest.name);
        byAddress_.erase(oldest.address.value);
        recency_.pop_back();
    }
    recency_.push_front({std::move(normalized), address, clock_()});
    byName_.emplace(recency_.front().name, recency_.begin());
    byAddress_.emplace(address.value, recency_.begin());
    return address;
}

std::optional<std::string> FakeIpPool::nameFor(Ipv4Address address) {
    const auto known = byAddress_.find(address.value);
    if (known == byAddress_.end())
        return std::nullopt;
    touch(known->second);
    return known->second->name;
}

void FakeIpPool::touch(Recency::iterator mapping) {
    mapping->lastUsed = clock_();
    recency_.splice(recency_.begin(), recency_, mapping);
}

} // namespace dataplane
