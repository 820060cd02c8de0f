#include "dns_id_table.h"

#include <algorithm>

namespace forwarding {

namespace {
// Random ids are tried this often before the table counts as full; with the table far smaller than the
// 65,536 ids a free one is almost always the first.
constexpr int kIdAttempts = 32;
} // namespace

DnsIdTable::DnsIdTable(std::size_t capacity, Clock::duration timeout, std::uint32_t seed)
    : capacity_(std::clamp<std::size_t>(capacity, 1, 0x8000)), timeout_(timeout), random_(seed) {}

std::optional<std::uint16_t> DnsIdTable::add(const Query& query, Clock::time_point now) {
    expire(now);
    if (waiting_.size() >= capacity_)
        return std::nullopt;
    for (int attempt = 0; attempt < kIdAttempts; ++attempt) {
        const auto id = std::uint16_t(random_());
        if (waiting_.contains(id))
            continue;
        const Clock::time_point deadline = now + timeout_;
        waiting_.emplace(id, Entry{query, deadline});
        deadlines_.emplace_back(deadline, id);
        // Answered ids linger in the queue until their deadline; many quick answers would let it grow
        // with the query rate, so it is trimmed to the ids still waiting now and then.
        if (deadlines_.size() > 4 * capacity_) {
            std::erase_if(deadlines_, [this](const auto& entry) {
                const auto found = waiting_.find(entry.second);
                return found == waiting_.end() || found->second.deadline != entry.first;
            });
        }
        return id;
    }
    return std::nullopt;
}

std::optional<DnsIdTable::Query> DnsIdTable::take(std::uint16_t id, Clock::time_point now) {
    expire(now);
    const auto found = waiting_.find(id);
    if (found == waiting_.end())
        return std::nullopt;
    Query query = found->second.query;
    waiting_.erase(found);
    return query;
}

const DnsIdTable::Query* DnsIdTable::find(std::uint16_t id, Clock::time_point now) {
    expire(now);
    const auto found = waiting_.find(id);
    return found == waiting_.end() ? nullptr : &found->second.query;
}

void DnsIdTable::expire(Clock::time_point now) {
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
        const auto [deadline, id] = deadlines_.front();
        deadlines_.pop_front();
        // The id may have been answered and given out again since; only this query's own entry goes.
        const auto found = waiting_.find(id);
        if (found != waiting_.end() && found->second.deadline == deadline)
            waiting_.erase(found);
    }
}

} // namespace forwarding
