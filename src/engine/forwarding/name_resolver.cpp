#include "name_resolver.h"

#include "dns_address_lookup.h"
#include "socket_helpers.h"

#include "dns_message.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

namespace forwarding {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookupTimeout = 3s;
constexpr std::size_t kMaximumLookups = 256;
constexpr std::size_t kMaximumKnown = 1024;
// A TTL of 0 would send a lookup for every datagram; a long one would keep an address that moved.
constexpr auto kShortestKeep = 5s;
constexpr auto kLongestKeep = 300s;

} // namespace

NameResolver::NameResolver(EventLoop& loop, std::optional<dataplane::Endpoint> server)
    : loop_(loop), server_(server) {}

NameResolver::~NameResolver() {
    for (auto& [id, lookup] : lookups_)
        loop_.cancel(lookup.timer);
    loop_.closeWatched(fd_);
}

void NameResolver::resolve(const std::string& name, Done done) {
    const auto now = loop_.now();
    if (const auto found = known_.find(name); found != known_.end()) {
        if (found->second.expires > now) {
            done(found->second.address);
            return;
        }
        known_.erase(found);
    }
    if (const auto running = lookupByName_.find(name); running != lookupByName_.end()) {
        lookups_[running->second].waiting.push_back(std::move(done));
        return;
    }
    if (!server_ || lookups_.size() >= kMaximumLookups || !openSocket()) {
        done(std::nullopt);
        return;
    }
    std::uint16_t id = 0;
    do {
        id = std::uint16_t(random_());
    } while (lookups_.contains(id));
    const std::optional<dataplane::Bytes> query = buildAddressQuery(id, name);
    if (!query || send(fd_, query->data(), query->size(), 0) < 0) {
        done(std::nullopt);
        return;
    }
    Lookup& lookup = lookups_[id];
    lookup.name = name;
    lookup.waiting.push_back(std::move(done));
    lookup.timer = loop_.runAfter(kLookupTimeout, [this, id] { finish(id, std::nullopt); });
    lookupByName_[name] = id;
}

bool NameResolver::openSocket() {
    if (fd_ >= 0)
        return true;
    // Connected: replies from anywhere else are not even delivered to us.
    fd_ = connectMarkedUdp(*server_);
    if (fd_ < 0)
        return false;
    return loop_.watchOrClose(fd_, EPOLLIN, [this](std::uint32_t) { onReadable(); });
}

void NameResolver::onReadable() {
    std::array<std::uint8_t, 4096> buffer{};
    for (int round = 0; round < 64; ++round) {
        const ssize_t received = recv(fd_, buffer.data(), buffer.size(), 0);
        if (received < 0)
            return;
        const dataplane::ByteView reply(buffer.data(), std::size_t(received));
        if (reply.size() < 2)
            continue;
        const std::uint16_t id = dataplane::readU16(reply, 0);
        const auto found = lookups_.find(id);
        if (found == lookups_.end())
            continue;
        // An answer about another name (a forged one) is ignored; the true one may still come.
        const std::optional<dataplane::Bytes> asked = buildAddressQuery(id, found->second.name);
        if (!asked || dataplane::questionOf(reply) != dataplane::questionOf(*asked))
            continue;
        const std::optional<AddressAnswer> answer = readAddressAnswer(reply, id);
        if (answer) {
            const auto now = loop_.now();
            if (known_.size() >= kMaximumKnown)
                std::erase_if(known_, [now](const auto& entry) { return entry.second.expires <= now; });
            if (known_.size() >= kMaximumKnown)
                known_.clear();
            const auto keep =
                std::clamp<EventLoop::Clock::duration>(answer->ttl, kShortestKeep, kLongestKeep);
            known_[found->second.name] = Known{answer->address, now + keep};
        }
        finish(id, answer ? std::optional(answer->address) : std::nullopt);
    }
}

void NameResolver::finish(std::uint16_t id, std::optional<dataplane::Ipv4Address> address) {
    const auto found = lookups_.find(id);
    if (found == lookups_.end())
        return;
    Lookup lookup = std::move(found->second);
    lookups_.erase(found);
    lookupByName_.erase(lookup.name);
    loop_.cancel(lookup.timer);
    for (Done& done : lookup.waiting)
        done(address);
}

} // namespace forwarding
