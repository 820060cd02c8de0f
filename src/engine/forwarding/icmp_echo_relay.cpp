#include "icmp_echo_relay.h"

#include "icmp_packet_builder.h"
#include "internet_checksum.h"
#include "marked_socket.h"
#include "socket_helpers.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <random>

namespace forwarding {

namespace {

constexpr std::size_t kIcmpHeaderLength = 8;
constexpr std::size_t kMinimumIpv4Header = 20;
constexpr std::size_t kBufferSize = 65536;
constexpr int kReadRounds = 64;

} // namespace

IcmpEchoRelay::IcmpEchoRelay(EventLoop& loop, const ForwardingSettings& settings, PacketWriter write,
                             IcmpEchoLimits limits)
    : loop_(loop), settings_(settings), write_(std::move(write)), limits_(limits), buffer_(kBufferSize) {
    limits_.maximumWaiting = std::max<std::size_t>(limits_.maximumWaiting, 1);
}

IcmpEchoRelay::~IcmpEchoRelay() {
    loop_.cancel(expiryTimer_);
    loop_.closeWatched(fd_);
}

void IcmpEchoRelay::onEchoRequest(const dataplane::Ipv4Packet& packet,
                                  const dataplane::IcmpMessage& message) {
    if (!markedSocketMayReach(settings_, packet.destination))
        return;
    const auto now = loop_.now();
    expire(now);
    if (waiting_.size() >= limits_.maximumWaiting || !openSocket())
        return; // a flood of pings is dropped, not queued

    // Our own sequence number tells the replies apart: two applications may ping the same host with
    // the same identifier and sequence. At most maximumWaiting of the 65,536 are in use.
    std::uint16_t sequence = nextSequence_;
    while (waiting_.contains(keyOf(packet.destination, sequence)))
        ++sequence;
    nextSequence_ = std::uint16_t(sequence + 1);

    request_.assign(kIcmpHeaderLength, 0);
    request_[0] = dataplane::icmp_type::echoRequest;
    // A ping socket puts its own identifier here; a raw one sends ours.
    dataplane::writeU16(request_, 4, ourIdentifier_);
    dataplane::writeU16(request_, 6, sequence);
    request_.insert(request_.end(), message.payload.begin(), message.payload.end());
    dataplane::writeU16(request_, 2, dataplane::internetChecksum(request_));

    if (!sendOutward(settings_, fd_, request_, {packet.destination, 0}))
        return;
    const std::uint64_t key = keyOf(packet.destination, sequence);
    const auto deadline = now + limits_.timeout;
    waiting_[key] = Waiting{packet.source, message.identifier(), message.sequence(), deadline};
    deadlines_.emplace_back(deadline, key);
    scheduleExpiry();
}

bool IcmpEchoRelay::openSocket() {
    if (fd_ >= 0)
        return true;
    // A ping socket needs no privilege beyond the group range, and the kernel sorts out its replies;
    // without it, the engine's CAP_NET_RAW opens a raw socket.
    fd_ = openMarkedSocket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    raw_ = false;
    if (fd_ < 0) {
        fd_ = openMarkedSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        raw_ = true;
        if (fd_ < 0)
            return false;
        // Only echo replies: everything else the host receives over ICMP is none of our business.
        icmp_filter filter{};
        filter.data = ~(1U << ICMP_ECHOREPLY);
        setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        ourIdentifier_ = std::uint16_t(std::random_device{}());
    }
    return loop_.watchOrClose(fd_, EPOLLIN, [this](std::uint32_t) { onReadable(); });
}

void IcmpEchoRelay::onReadable() {
    for (int round = 0; round < kReadRounds; ++round) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count = recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &length);
        if (count < 0)
            return;
        const dataplane::Ipv4Address sender = fromSockaddr(from).address;
        if (!raw_) {
            onReply(sender, buffer_.data(), std::size_t(count));
            continue;
        }
        if (std::size_t(count) < kMinimumIpv4Header)
            continue;
        const std::size_t headerLength = std::size_t(buffer_[0] & 0x0f) * 4;
        if (headerLength < kMinimumIpv4Header || headerLength > std::size_t(count))
            continue;
        onReply(sender, buffer_.data() + headerLength, std::size_t(count) - headerLength);
    }
}

void IcmpEchoRelay::onReply(dataplane::Ipv4Address from, const std::uint8_t* icmp, std::size_t length) {
    if (length < kIcmpHeaderLength || icmp[0] != dataplane::icmp_type::echoReply || icmp[1] != 0)
        return;
    const dataplane::ByteView message(icmp, length);
    if (raw_ && dataplane::readU16(message, 4) != ourIdentifier_)
        return; // the reply to somebody else's ping
    expire(loop_.now());
    const auto found = waiting_.find(keyOf(from, dataplane::readU16(message, 6)));
    if (found == waiting_.end())
        return;
    const Waiting waiting = found->second;
    waiting_.erase(found);
    const std::uint32_t restOfHeader = (std::uint32_t(waiting.identifier) << 16) | waiting.sequence;
    buildIcmpPacket(packet_, from, waiting.application, dataplane::icmp_type::echoReply, 0, restOfHeader,
                    message.subspan(kIcmpHeaderLength));
    write_(packet_);
}

void IcmpEchoRelay::scheduleExpiry() {
    if (expiryTimer_ != 0 || deadlines_.empty())
        return;
    expiryTimer_ = loop_.runAfter(std::chrono::seconds(1), [this] {
        expiryTimer_ = 0;
        expire(loop_.now());
        scheduleExpiry();
    });
}

void IcmpEchoRelay::expire(EventLoop::Clock::time_point now) {
    while (!deadlines_.empty() && deadlines_.front().first <= now) {
        const auto [deadline, key] = deadlines_.front();
        deadlines_.pop_front();
        const auto found = waiting_.find(key);
        if (found != waiting_.end() && found->second.deadline == deadline)
            waiting_.erase(found);
    }
    // Answered requests linger in the queue until their deadline; trim them when they pile up.
    if (deadlines_.size() > 4 * limits_.maximumWaiting) {
        std::erase_if(deadlines_, [this](const auto& entry) {
            const auto found = waiting_.find(entry.second);
            return found == waiting_.end() || found->second.deadline != entry.first;
        });
    }
}

} // namespace forwarding
