#include "dns_responder.h"

#include "dns_message.h"
#include "fake_dns.h"
#include "packet_builder.h"
#include "socket_helpers.h"

#include <sys/epoll.h>
#include <sys/socket.h>

namespace forwarding {

namespace {

using namespace std::chrono_literals;

// Resolvers retry after a few seconds with a new id; an answer later than this is of no use.
constexpr auto kForwardTimeout = 5s;
constexpr std::size_t kMaximumWaiting = 1024;
constexpr int kReadRounds = 64;

} // namespace

DnsResponder::DnsResponder(EventLoop& loop, const ForwardingSettings& settings,
                           dataplane::FakeIpPool& fakeIps, const PacketWriter& write,
                           dataplane::Bytes& receiveBuffer, dataplane::Bytes& packetBuffer)
    : loop_(loop), settings_(settings), fakeIps_(fakeIps), write_(write), receiveBuffer_(receiveBuffer),
      packetBuffer_(packetBuffer), waiting_(kMaximumWaiting, kForwardTimeout) {}

DnsResponder::~DnsResponder() {
    loop_.closeWatched(fd_);
}

bool DnsResponder::onQuery(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                           dataplane::ByteView message) {
    // Without fake addresses the engine has no business reading the queries: they go by the rules,
    // through the line unless a Direct rule says otherwise.
    if (!settings_.fakeIpForAll)
        return false;
    const dataplane::DnsVerdict verdict = dataplane::answerDnsQuery(message, fakeIps_);
    switch (verdict.action) {
    case dataplane::DnsVerdict::Action::Answer:
        if (dataplane::buildUdpPacket(packetBuffer_, askedServer, application, verdict.answer))
            write_(packetBuffer_);
        return true;
    case dataplane::DnsVerdict::Action::Forward:
        if (!settings_.dnsServer)
            return false;
        forward(application, askedServer, message);
        return true;
    case dataplane::DnsVerdict::Action::Drop:
        return true;
    }
    return true;
}

void DnsResponder::forward(dataplane::Endpoint application, dataplane::Endpoint askedServer,
                           dataplane::ByteView message) {
    if (message.size() < dataplane::kDnsHeaderLength || !openSocket())
        return;
    const auto now = loop_.now();
    const std::optional<std::uint16_t> id =
        waiting_.add({application, askedServer, dataplane::readU16(message, 0)}, now);
    if (!id)
        return; // full of queries still waiting: this one is dropped, and retried by the application
    sendBuffer_.assign(message.begin(), message.end());
    dataplane::writeU16(sendBuffer_, 0, *id);
    if (send(fd_, sendBuffer_.data(), sendBuffer_.size(), MSG_DONTWAIT) < 0)
        waiting_.take(*id, now);
}

bool DnsResponder::openSocket() {
    if (fd_ >= 0)
        return true;
    // Connected, so that only the resolver's own replies reach the id table.
    fd_ = connectMarkedUdp(*settings_.dnsServer);
    if (fd_ < 0)
        return false;
    return loop_.watchOrClose(fd_, EPOLLIN, [this](std::uint32_t) { onReadable(); });
}

void DnsResponder::onReadable() {
    for (int round = 0; round < kReadRounds; ++round) {
        const ssize_t count =
            recv(fd_, receiveBuffer_.data(), receiveBuffer_.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (count < 0)
            return;
        if (std::size_t(count) < dataplane::kDnsHeaderLength || std::size_t(count) > receiveBuffer_.size())
            continue;
        const dataplane::MutableByteView reply(receiveBuffer_.data(), std::size_t(count));
        const std::optional<DnsIdTable::Query> query =
            waiting_.take(dataplane::readU16(reply, 0), loop_.now());
        if (!query)
            continue;
        dataplane::writeU16(reply, 0, query->applicationId);
        if (dataplane::buildUdpPacket(packetBuffer_, query->askedServer, query->application, reply))
            write_(packetBuffer_);
    }
}

} // namespace forwarding
