#pragma once

#include "event_loop.h"
#include "ipv4_address.h"
#include "wire_bytes.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace forwarding {

// Resolves the names behind fake addresses for Direct traffic: an A query to the real resolver on a
// marked socket, so that the lookup itself does not loop into the adapter. This is the one DNS path
// that leaves without the line, because the connection it serves does too. Each lookup has a socket of
// its own, connected to the resolver, from a port the kernel picks at random, and an id from the
// kernel's random source; a reply counts only when it comes to that socket with that id and the
// question asked, so a forger off the path has to guess both. Answers are kept for their TTL (within
// bounds), and a name asked again while its lookup runs waits for the same lookup.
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
        std::uint16_t id = 0;
        dataplane::Bytes question; // as questionOf reads it
        std::vector<Done> waiting;
        EventLoop::TimerId timer = 0;
    };
    struct Known {
        dataplane::Ipv4Address address;
        EventLoop::Clock::time_point expires;
    };

    void onReadable(int fd);
    void remember(const std::string& name, dataplane::Ipv4Address address, std::chrono::seconds ttl);
    void finish(int fd, std::optional<dataplane::Ipv4Address> address);

    EventLoop& loop_;
    std::optional<dataplane::Endpoint> server_;
    std::unordered_map<int, Lookup> lookups_; // by the lookup's socket
    std::unordered_map<std::string, int> lookupByName_;
    std::unordered_map<std::string, Known> known_;
};

} // namespace forwarding
