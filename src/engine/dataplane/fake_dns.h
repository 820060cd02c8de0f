#pragma once

#include "fake_ip_pool.h"
#include "wire_bytes.h"

#include <cstdint>

// The engine's answer to a DNS query that entered the adapter (always-fake-ip = *): A gets a fake
// address, the types that could reveal or bypass it get nothing, everything else is carried through
// the line to the real resolver. No question leaves the machine any other way.
namespace dataplane {

// Applications ask again for every new connection, so a mapping that was recycled cannot linger in
// their caches.
constexpr std::uint32_t kFakeAnswerTtl = 1;

struct DnsVerdict {
    enum class Action {
        Answer,  // write answer back to the application
        Forward, // carry the query unchanged through the line to the configured DNS server, relay its reply
        Drop,    // not a query the engine can read; the application's resolver times out
    };
    Action action = Action::Drop;
    Bytes answer;
};

// A: the name's fake address with TTL kFakeAnswerTtl, or SERVFAIL when the pool has no address that
// may be given to a new name now (every address held, or asker, the query's source address, brought
// in new names faster than the pool allows). AAAA, HTTPS, SVCB: an empty answer, so nothing
// leads around the fake address (IPv6 or an address hint). Forwarded: other types, other classes and
// opcodes, the root, and names whose labels hold more than letters, digits, '-' and '_', which could
// not be routed by name unambiguously.
DnsVerdict answerDnsQuery(ByteView message, FakeIpPool& pool, Ipv4Address asker = {});

// Without fake addresses the engine answers nothing itself: every readable query is carried to the
// real resolver, the rest dropped.
DnsVerdict carryDnsQuery(ByteView message);

} // namespace dataplane
