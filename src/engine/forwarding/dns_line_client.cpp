/*
 * Queues DNS queries as length-prefixed frames and exchanges them over one TCP connection reached
 * through SOCKS. A query is framed into unsent_ whether or not the connection exists yet; once it
 * does, loop events drive flush and receive, and updateInterest adjusts what is watched. Meanwhile
 * a repeating timer enforces the limits on connecting, answering and idling. Giving up on a
 * connection drops its queued and unanswered queries together, so the counters start from zero on
 * the next one.
 */
#include "dns_line_client.h"

#include "dns_message.h"
#include "socks5_address.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>

namespace forwarding {

using namespace dataplane;

namespace {

using namespace std::chrono_literals;

// The two-byte length prefix and the longest message it can announce.
constexpr std::size_t kLargestFrame = 2 + 65535;
// A line that does not connect, or a resolver that stops answering, is of no use to anyone waiting.
constexpr auto kConnectLimit = 5s;
constexpr auto kAnswerLimit = 10s;
// Resolvers keep idle DNS connections briefly (RFC 7766); so do we.
constexpr auto kIdleLimit = 30s;
// Limits are tested only at these ticks, so a connection may outlive one by about a second.
constexpr auto kCheckPeriod = 1s;

} // namespace

DnsLineClient::DnsLineClient(EventLoop& loop, const ForwardingSettings& settings, Replied replied)
    : loop_(loop), settings_(settings), replied_(std::move(replied)), readBuffer_(kLargestFrame) {}

DnsLineClient::~DnsLineClient() {
    // The timer and the loop's handlers capture this, so they must be gone before the members are.
    loop_.cancel(checkTimer_);
    connector_.reset();
    loop_.closeWatched(fd_);
}

bool DnsLineClient::send(ByteView message) {
    if (!settings_.dnsServer || message.size() < kDnsHeaderLength || message.size() > 0xffff)
        return false;
    // The prefix counts too: with 65000 bytes waiting, a message of 534 still fits exactly and one
    // of 535 is refused.
    if (unsent_.size() + 2 + message.size() > kMostUnsent)
        return false;
    appendU16(unsent_, std::uint16_t(message.size()));
    unsent_.insert(unsent_.end(), message.begin(), message.end());
    // The first outstanding query restarts the answer clock; otherwise a line quiet for 20 seconds
    // would count as stalled as soon as it was used again.
    if (unanswered_++ == 0)
        lastReply_ = loop_.now();
    lastActivity_ = loop_.now();
    // While a connection is being made, the query just waits in unsent_ and onConnected writes it.
    if (fd_ < 0) {
        if (!connector_)
            open();
        return true;
    }
    if (flush())
        updateInterest();
    return true;
}

void DnsLineClient::open() {
    connectStarted_ = loop_.now();
    scheduleCheck();
    connector_ =
        std::make_unique<Socks5Connector>(loop_, settings_.socksServer,
                                          Socks5Handshake(settings_.socksUsername, settings_.socksPassword,
                                                          socks5::addressOf(*settings_.dnsServer)),
                                          [this](Outbound outbound) { onConnected(std::move(outbound)); });
    // Stored in connector_ before it starts, so that a callback made from within start finds it
    // there to reset.
    connector_->start();
}

void DnsLineClient::onConnected(Outbound outbound) {
    // The connector may be destroyed inside its own callback; nothing of it is used afterwards.
    connector_.reset();
    if (outbound.fd < 0) {
        // The queries are lost; their applications ask again, and the next one tries the line anew.
        unsent_.clear();
        unanswered_ = 0;
        return;
    }
    fd_ = outbound.fd;
    // Bytes that arrived along with the end of the handshake are already off the socket, so epoll
    // will not announce them. The receive call below handles them before it reads more.
    received_ = std::move(outbound.early);
    lastActivity_ = loop_.now();
    interest_ = 0;
    if (!loop_.watchOrClose(fd_, EPOLLIN, [this](std::uint32_t events) { onEvents(events); })) {
        close();
        return;
    }
    interest_ = EPOLLIN;
    if (!receive() || !flush())
        return;
    updateInterest();
}

void DnsLineClient::onEvents(std::uint32_t events) {
    if ((events & EPOLLOUT) && !flush())
        return;
    // Hang-ups and errors go to receive as well, where recv returns the end of stream or the error
    // and the connection is closed.
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !receive())
        return;
    updateInterest();
}

// False when the connection was closed.
bool DnsLineClient::flush() {
    while (!unsent_.empty()) {
        const ssize_t sent = ::send(fd_, unsent_.data(), unsent_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            // What could not be written stays at the front of unsent_, and updateInterest then
            // asks for EPOLLOUT.
            if (errno == EAGAIN || errno == EINTR)
                return true;
            close();
            return false;
        }
        lastActivity_ = loop_.now();
        unsent_.erase(unsent_.begin(), unsent_.begin() + sent);
    }
    return true;
}

// Hands every whole reply over; false when the connection was closed.
bool DnsLineClient::receive() {
    for (;;) {
        while (received_.size() >= 2) {
            const std::size_t frame = 2 + std::size_t(readU16(received_, 0));
            if (received_.size() < frame)
                break;
            // A peer may send more replies than were asked for; the guard keeps the unsigned count
            // from wrapping.
            if (unanswered_ > 0)
                --unanswered_;
            lastReply_ = loop_.now();
            // The view points into received_ and the frame is erased right afterwards, so the
            // receiver must copy what it wants to keep.
            replied_(MutableByteView(received_.data() + 2, frame - 2));
            received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(frame));
        }
        if (fd_ < 0)
            return false;
        // Never more than one frame held, so the buffer stays bounded.
        const std::size_t room = kLargestFrame - received_.size();
        // An incomplete frame is at most 65536 bytes, one less than kLargestFrame, so room is at
        // least 1 and a count of 0 can only mean end of stream.
        const ssize_t count = ::recv(fd_, readBuffer_.data(), room, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
            close();
            return false;
        }
        if (count < 0)
            return true;
        lastActivity_ = loop_.now();
        received_.insert(received_.end(), readBuffer_.begin(), readBuffer_.begin() + count);
    }
}

void DnsLineClient::updateInterest() {
    if (fd_ < 0)
        return;
    // EPOLLOUT is asked for only with data waiting, since an idle socket is nearly always writable
    // and would wake the loop for nothing.
    const std::uint32_t interest = unsent_.empty() ? EPOLLIN : EPOLLIN | EPOLLOUT;
    if (interest != interest_ && loop_.modify(fd_, interest))
        interest_ = interest;
    scheduleCheck();
}

void DnsLineClient::scheduleCheck() {
    if (checkTimer_ != 0)
        return;
    checkTimer_ = loop_.runAfter(kCheckPeriod, [this] {
        // Cleared first, or scheduleCheck would take the fired timer for a pending one and the
        // checks would stop.
        checkTimer_ = 0;
        check();
    });
}

void DnsLineClient::check() {
    const auto now = loop_.now();
    if (connector_) {
        if (now - connectStarted_ > kConnectLimit) {
            connector_.reset();
            unsent_.clear();
            unanswered_ = 0;
            return;
        }
    } else if (fd_ >= 0) {
        // Any reply resets this clock: with three queries open, a reply every 8 seconds keeps the
        // line, while more than 10 seconds of silence closes it.
        const bool stalled = unanswered_ > 0 && now - lastReply_ > kAnswerLimit;
        const bool idle = unanswered_ == 0 && unsent_.empty() && now - lastActivity_ > kIdleLimit;
        if (stalled || idle) {
            close();
            return;
        }
    } else {
        // With neither a connector nor a socket the timer lapses; open arms it again.
        return;
    }
    scheduleCheck();
}

void DnsLineClient::close() {
    loop_.closeWatched(fd_);
    interest_ = 0;
    // Both buffers may hold part of a frame, and a new connection has to begin on a frame boundary
    // in each direction.
    unsent_.clear();
    received_.clear();
    unanswered_ = 0;
}

} // namespace forwarding
