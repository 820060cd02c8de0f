#pragma once

#include "event_loop.h"
#include "ipv4_address.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace forwarding {

// Resolves the names behind fake addresses for Direct traffic: an A query to the real resolver on a
// marked socket, so that the lookup itself does not loop into the adapter. Answers are kept for their
// TTL (within bounds), and a name asked again while its lookup runs waits for the same lookup.
class NameResolver {
public:
    using Done = std::function<void(std::optional<dataplane::Ipv4Address>)>;

    NameResolver(EventLoop& loop, std::optional<dataplane::Endpoint> server);
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // done runs on the loop thread, later or at once (a known name, no resolver, too many lookups).
    // The caller makes sure it can still be called: capture something weak.
    void resolve(const std::string& name, Done done);

private:
    struct Lookup {
        std::string name;
        std::vector<Done> waiting;
        EventLoop::TimerId timer = 0;
    };
    struct Known {
        dataplane::Ipv4Address address;
        EventLoop::Clock::time_point expires;
    };

    bool openSocket();
    void onReadable();
    void finish(std::uint16_t id, std::optional<dataplane::Ipv4Address> address);

    EventLoop& loop_;
    std::optional<dataplane::Endpoint> server_;
    int fd_ = -1;
    std::mt19937 random_{std::random_device{}()};
    std::unordered_map<std::uint16_t, Lookup> lookups_; // by query id
    std::unordered_map<std::string, std::uint16_t> lookupByName_;
    std::unordered_map<std::string, Known> known_;
};

} // namespace forwarding
