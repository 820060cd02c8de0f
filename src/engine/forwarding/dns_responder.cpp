#include "dns_responder.h"

#include "dns_message.h"
#include "fake_dns.h"
#include "packet_builder.h"

#include <variant>

namespace forwarding {

namespace {

using namespace std::chrono_literals;

// Resolvers retry after a few seconds with a new id; an answer later than this is of no use.
constexpr auto kForwardTimeout = 5s;
// The types the engine carries (not A, AAAA, HTTPS) are few; beyond this many waiting, a query is
// dropped and its application asks again.
constexpr std::size_t kMaximumWaiting = 256;

} // namespace

DnsResponder::DnsResponder(EventLoop& loop, const ForwardingSettings& settings,
                           dataplane::FakeIpPool& fakeIps, const PacketWriter& write,
                           dataplane::Bytes& packetBuffer)
    : loop_(loop), settings_(settings), fakeIps_(fakeIps), write_(write), packetBuffer_(packetBuffer),
      waiting_(kMaximumWaiting, kForwardTimeout),
      line_(loop, settings, [this](dataplane::MutableByteView reply) { onReply(reply); }) {}

bool DnsResponder::onQuery(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                           dataplane::ByteView message) {
    // Without fake addresses and without a resolver to carry questions to, the engine has no business
    // reading them: they go by the rules, through the line unless a Direct rule says otherwise.
    if (!settings_.fakeIpForAll && !settings_.dnsServer)
        return false;
    const dataplane::DnsVerdict verdict =
        settings_.fakeIpForAll ? dataplane::answerDnsQuery(message, fakeIps_, application.address)
                               : dataplane::carryDnsQuery(message);
    switch (verdict.action) {
    case dataplane::DnsVerdict::Action::Answer:
        answer(application, askedServer, verdict.answer);
        return true;
    case dataplane::DnsVerdict::Action::Forward:
        if (settings_.dnsServer) {
            carry(application, askedServer, message);
        } else if (const auto parsed = dataplane::parseDnsQuery(message);
                   const auto* query = std::get_if<dataplane::DnsQuery>(&parsed)) {
            // Nowhere to carry it but the line's resolver; the LAN's would see the machine's address.
            answer(application, askedServer, dataplane::buildRefusal(*query));
        }
        return true;
    case dataplane::DnsVerdict::Action::Drop:
        return true;
    }
    return true;
}

void DnsResponder::answer(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                          dataplane::ByteView reply) {
    if (dataplane::buildUdpPacket(packetBuffer_, askedServer, application, reply))
        write_(packetBuffer_);
}

void DnsResponder::carry(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                         dataplane::ByteView message) {
    const std::optional<dataplane::Bytes> question = dataplane::questionOf(message);
    if (!question || (dataplane::readU16(message, 2) & 0x8000))
        return; // not a query anyone could answer
    const auto now = loop_.now();
    const std::optional<std::uint16_t> id =
        waiting_.add({application, askedServer, dataplane::readU16(message, 0),
                      dataplane::udpAnswerLimit(message), *question},
                     now);
    if (!id)
        return; // full of queries still waiting: this one is dropped, and asked again
    sendBuffer_.assign(message.begin(), message.end());
    dataplane::writeU16(sendBuffer_, 0, *id);
    if (!line_.send(sendBuffer_))
        waiting_.take(*id, now);
}

void DnsResponder::onReply(dataplane::MutableByteView reply) {
    if (reply.size() < dataplane::kDnsHeaderLength)
        return;
    const auto now = loop_.now();
    const std::uint16_t id = dataplane::readU16(reply, 0);
    const DnsIdTable::Query* query = waiting_.find(id, now);
    // Not the answer to what was asked (or one that came too late): ignored.
    if (!query || dataplane::questionOf(reply) != query->question)
        return;
    const DnsIdTable::Query answered = *waiting_.take(id, now);
    dataplane::writeU16(reply, 0, answered.applicationId);
    if (reply.size() <= answered.answerLimit) {
        answer(answered.application, answered.askedServer, reply);
    } else if (const std::optional<dataplane::Bytes> truncated = dataplane::truncatedResponse(reply)) {
        answer(answered.application, answered.askedServer, *truncated);
    }
}

} // namespace forwarding
