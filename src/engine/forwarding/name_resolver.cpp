#include "name_resolver.h"

#include "dns_address_lookup.h"
#include "socket_helpers.h"

#include "dns_message.h"

#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace forwarding {

namespace {

using namespace std::chrono_literals;

constexpr auto kLookupTimeout = 3s;
// Each lookup holds a socket until it is answered or times out.
constexpr std::size_t kMaximumLookups = 256;
constexpr std::size_t kMaximumKnown = 1024;
// A TTL of 0 would send a lookup for every datagram; a long one would keep an address that moved.
constexpr auto kShortestKeep = 5s;
constexpr auto kLongestKeep = 300s;
// Replies read per wake-up; a socket flooded with forgeries cannot hold the loop.
constexpr int kReadRounds = 8;

// A query id from the kernel's random source; nothing when it has none to give.
std::optional<std::uint16_t> randomId() {
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, GRND_NONBLOCK) != ssize_t(sizeof id))
        return std::nullopt;
    return id;
}

} // namespace

NameResolver::NameResolver(EventLoop& loop, std::optional<dataplane::Endpoint> server)
    : loop_(loop), server_(server) {}

NameResolver::~NameResolver() {
    for (auto& [fd, lookup] : lookups_) {
        loop_.cancel(lookup.timer);
        int open = fd;
        loop_.closeWatched(open);
    }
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
    const std::optional<std::uint16_t> id = randomId();
    const std::optional<dataplane::Bytes> query = id ? buildAddressQuery(*id, name) : std::nullopt;
    const std::optional<dataplane::Bytes> question = query ? dataplane::questionOf(*query) : std::nullopt;
    if (!server_ || lookups_.size() >= kMaximumLookups || !question) {
        done(std::nullopt);
        return;
    }
    // Connected: replies from anywhere else are not even delivered to it.
    int fd = connectMarkedUdp(*server_);
    if (fd < 0 || send(fd, query->data(), query->size(), MSG_DONTWAIT) < 0 ||
        !loop_.watchOrClose(fd, EPOLLIN, [this, fd](std::uint32_t) { onReadable(fd); })) {
        if (fd >= 0)
            ::close(fd);
        done(std::nullopt);
        return;
    }
    Lookup& lookup = lookups_[fd];
    lookup.name = name;
    lookup.id = *id;
    lookup.question = *question;
    lookup.waiting.push_back(std::move(done));
    lookup.timer = loop_.runAfter(kLookupTimeout, [this, fd] { finish(fd, std::nullopt); });
    lookupByName_[name] = fd;
}

void NameResolver::onReadable(int fd) {
    std::array<std::uint8_t, 4096> buffer{};
    for (int round = 0; round < kReadRounds; ++round) {
        const auto found = lookups_.find(fd);
        if (found == lookups_.end())
            return;
        const ssize_t received = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0)
            return;
        const dataplane::ByteView reply(buffer.data(), std::size_t(received));
        // Another id, or an answer about another name (a forged one): ignored; the true one may still come.
        if (reply.size() < 2 || dataplane::readU16(reply, 0) != found->second.id ||
            dataplane::questionOf(reply) != found->second.question)
            continue;
        const std::optional<AddressAnswer> answer = readAddressAnswer(reply, found->second.id);
        if (answer)
            remember(found->second.name, answer->address, answer->ttl);
        finish(fd, answer ? std::optional(answer->address) : std::nullopt);
        return;
    }
}

void NameResolver::remember(const std::string& name, dataplane::Ipv4Address address,
                            std::chrono::seconds ttl) {
    const auto now = loop_.now();
    if (known_.size() >= kMaximumKnown)
        std::erase_if(known_, [now](const auto& entry) { return entry.second.expires <= now; });
    if (known_.size() >= kMaximumKnown)
        known_.clear();
    const auto keep = std::clamp<EventLoop::Clock::duration>(ttl, kShortestKeep, kLongestKeep);
    known_[name] = Known{address, now + keep};
}

void NameResolver::finish(int fd, std::optional<dataplane::Ipv4Address> address) {
    const auto found = lookups_.find(fd);
    if (found == lookups_.end())
        return;
    Lookup lookup = std::move(found->second);
    lookups_.erase(found);
    lookupByName_.erase(lookup.name);
    loop_.cancel(lookup.timer);
    int open = fd;
    loop_.closeWatched(open);
    for (Done& done : lookup.waiting)
        done(address);
}

} // namespace forwarding
