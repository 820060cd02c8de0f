#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <random>
#include <unordered_map>

namespace forwarding {

// The queries carried to the real resolver and not answered yet. Each gets an id of its own on the
// way out, so that two applications that picked the same id are not confused and a reply can only be
// matched by someone who saw the query; the reply gets the application's id back. A query whose reply
// does not come within the time-out is forgotten, and when the table is full new queries are refused:
// a flood of queries cannot make it grow.
class DnsIdTable {
public:
    using Clock = std::chrono::steady_clock;

    struct Query {
        dataplane::Endpoint application; // where the reply goes
        dataplane::Endpoint askedServer; // the address the application asked: the reply comes from it
        std::uint16_t applicationId = 0;
        std::size_t answerLimit = 512; // the largest reply the application takes
        dataplane::Bytes question;     // as questionOf reads it: the reply must answer the same
    };

    DnsIdTable(std::size_t capacity, Clock::duration timeout, std::uint32_t seed = std::random_device{}());

    // The id to send the query with; nothing when the table is full of queries still waiting.
    std::optional<std::uint16_t> add(const Query& query, Clock::time_point now);
    // The query a reply with this id answers, removed from the table; nothing for an unknown id or a
    // reply that came after the time-out.
    std::optional<Query> take(std::uint16_t id, Clock::time_point now);
    // The query still waiting under this id, left in the table; nothing as for take.
    const Query* find(std::uint16_t id, Clock::time_point now);
    void expire(Clock::time_point now);

    std::size_t size() const { return waiting_.size(); }

private:
    struct Entry {
        Query query;
        Clock::time_point deadline;
    };

    std::size_t capacity_;
    Clock::duration timeout_;
    std::mt19937 random_;
    std::unordered_map<std::uint16_t, Entry> waiting_;
    // Ids in the order they were given out, which is also the order of their deadlines. Ids answered
    // meanwhile stay here until their deadline passes or the queue is compacted.
    std::deque<std::pair<Clock::time_point, std::uint16_t>> deadlines_;
};

} // namespace forwarding
