/*
 * Turns one raw DNS query into a verdict that the caller carries out: send back the answer bytes,
 * forward the query, or drop it. Both functions parse first and drop what cannot be read; only
 * answerDnsQuery consults the pool.
 */
#include "fake_dns.h"

#include "dns_message.h"

namespace dataplane {

DnsVerdict answerDnsQuery(ByteView message, FakeIpPool& pool, Ipv4Address asker) {
    const auto parsed = parseDnsQuery(message);
    const auto* query = std::get_if<DnsQuery>(&parsed);
    if (!query)
        return {DnsVerdict::Action::Drop, {}};
    constexpr std::uint8_t kStandardQuery = 0;
    // Decided before the type is looked at, so a query of another class or opcode takes no address
    // from the pool, even when its type number is that of an A record.
    if (query->opcode() != kStandardQuery || query->questionClass != dns_class::internet ||
        !query->plainHostName)
        return {DnsVerdict::Action::Forward, {}};

    switch (query->type) {
    case dns_type::a:
        if (const std::optional<Ipv4Address> address = pool.addressFor(query->name, asker))
            return {DnsVerdict::Action::Answer, buildAddressAnswer(*query, *address, kFakeAnswerTtl)};
        // Every address is held, or this asker brings in new names too fast: ask again later.
        return {DnsVerdict::Action::Answer, buildServerFailure(*query)};
    case dns_type::aaaa:
    case dns_type::https:
    case dns_type::svcb:
        return {DnsVerdict::Action::Answer, buildEmptyAnswer(*query)};
    default:
        return {DnsVerdict::Action::Forward, {}};
    }
}

DnsVerdict carryDnsQuery(ByteView message) {
    if (!std::holds_alternative<DnsQuery>(parseDnsQuery(message)))
        return {DnsVerdict::Action::Drop, {}};
    return {DnsVerdict::Action::Forward, {}};
}

} // namespace dataplane
