// libFuzzer target for the DNS query reader and the fake-address answers; built and run by
// scripts/fuzz-dataplane. Besides never reading out of bounds or looping, whatever the reader accepts
// must respect the limits of a DNS name, and the answers built for it must read back as the same
// question.

#include "dns_message.h"
#include "fake_dns.h"
#include "fake_ip_pool.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace dataplane;

namespace {

[[noreturn]] void finding(const char* what) {
    std::fprintf(stderr, "FINDING: %s\n", what);
    std::abort();
}

// An answer with the response bit cleared and no records is a query again; it must read as the
// question it answers.
void checkAnswerRepeatsQuestion(const DnsQuery& query, Bytes answer) {
    if (answer.size() < 12 || readU16(answer, 0) != query.id || !(answer[2] & 0x80))
        finding("answer header does not match the query");
    answer[2] &= 0x7f;
    writeU16(answer, 6, 0);
    const auto again = parseDnsQuery(answer);
    const auto* reread = std::get_if<DnsQuery>(&again);
    if (!reread)
        finding("answer does not read back");
    if (reread->name != query.name || reread->type != query.type ||
        reread->questionClass != query.questionClass || reread->plainHostName != query.plainHostName ||
        reread->question != query.question)
        finding("answer repeats a different question");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView message(data, size);
    const auto parsed = parseDnsQuery(message);
    if (const auto* query = std::get_if<DnsQuery>(&parsed)) {
        // 255 bytes on the wire leave at most 253 characters written out.
        if (query->name.size() > 253 || query->question.size() > 255 + 4)
            finding("name longer than DNS allows");
        checkAnswerRepeatsQuestion(*query, buildAddressAnswer(*query, makeIpv4(198, 18, 0, 1), 1));
        checkAnswerRepeatsQuestion(*query, buildEmptyAnswer(*query));
    }

    // A tiny pool, so that mappings are recycled all the time.
    static FakeIpPool pool(4);
    const DnsVerdict verdict = answerDnsQuery(message, pool);
    if (std::holds_alternative<DnsError>(parsed) != (verdict.action == DnsVerdict::Action::Drop))
        finding("dropped a query that reads, or answered one that does not");
    if ((verdict.action == DnsVerdict::Action::Answer) == verdict.answer.empty())
        finding("answer missing, or present without Answer");
    if (verdict.action == DnsVerdict::Action::Answer) {
        const auto& query = std::get<DnsQuery>(parsed);
        if (query.type == dns_type::a) {
            const Ipv4Address address{readU32(verdict.answer, verdict.answer.size() - 4)};
            const std::optional<std::string> name = pool.nameFor(address);
            if (!isFakeAddress(address) || !name || *name != normalizeHostName(query.name))
                finding("fake address does not lead back to the name");
        }
    }
    return 0;
}
