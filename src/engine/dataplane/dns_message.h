#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

// DNS queries as applications send them to the adapter (RFC 1035), read defensively, and the two
// kinds of answer the engine gives itself.
namespace dataplane {

// The fixed header every message starts with: id, flags and the four section counts.
constexpr std::size_t kDnsHeaderLength = 12;

namespace dns_type {
constexpr std::uint16_t a = 1;
constexpr std::uint16_t aaaa = 28;
constexpr std::uint16_t svcb = 64;
constexpr std::uint16_t https = 65;
} // namespace dns_type

namespace dns_class {
constexpr std::uint16_t internet = 1;
} // namespace dns_class

enum class DnsError {
    Truncated,      // the message ends inside the header, a name or the question's type and class
    NotAQuery,      // the response bit is set
    NotOneQuestion, // the question count is not 1
    LabelTooLong,   // a length byte above 63 that is not a pointer (the extended label types)
    NameTooLong,    // more than 255 bytes of name on the wire
    BadPointer,     // a compression pointer into the header
    PointerLoop,    // a pointer that does not lead strictly backwards, which could go round forever
};

const char* describe(DnsError error);

struct DnsQuery {
    std::uint16_t id = 0;
    std::uint16_t flags = 0; // the header's second word as received
    // The labels joined by dots, letter case as received, without a trailing dot; empty for the root.
    std::string name;
    // Every label holds only letters, digits, '-' and '_', so the dotted name reads the same to every
    // resolver it is handed to (a label may hold any byte, a dot included).
    bool plainHostName = false;
    std::uint16_t type = 0;
    std::uint16_t questionClass = 0;
    // The question as an answer repeats it: the name uncompressed, in the case it came in (resolvers
    // that randomise the case check it), then type and class.
    Bytes question;

    std::uint8_t opcode() const { return std::uint8_t((flags >> 11) & 0x0f); }
};

// One question, read from the start of the message; compression pointers are followed only
// backwards, so a forged message cannot make the reader loop. Other sections are not read (a query's
// EDNS record is ignored).
std::variant<DnsQuery, DnsError> parseDnsQuery(ByteView message);

// NOERROR with one A record for the question's name.
Bytes buildAddressAnswer(const DnsQuery& query, Ipv4Address address, std::uint32_t ttl);

// NOERROR without records: the name exists, but not with this type.
Bytes buildEmptyAnswer(const DnsQuery& query);

// SERVFAIL: the engine cannot answer now; the application may ask again later.
Bytes buildServerFailure(const DnsQuery& query);

// REFUSED: the engine will not carry this question anywhere.
Bytes buildRefusal(const DnsQuery& query);

// The largest answer the application takes over UDP: 512 bytes, or what the EDNS record of its query
// offers (RFC 6891), never less than 512.
std::size_t udpAnswerLimit(ByteView query);

// A response cut down to its header and question with the TC bit set, which tells the application to
// ask again over TCP (RFC 1035 4.2.1): for an answer larger than the application takes over UDP.
// Nothing for a message without a readable question.
std::optional<Bytes> truncatedResponse(ByteView response);

// The one question of a query or a response (name in lower case, uncompressed, then type and class),
// to check that a response answers the question that was asked. Nothing when it has no single,
// readable question.
std::optional<Bytes> questionOf(ByteView message);

} // namespace dataplane
