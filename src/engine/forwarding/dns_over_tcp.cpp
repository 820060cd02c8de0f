#include "dns_over_tcp.h"

#include "socket_helpers.h"

#include "dns_message.h"
#include "fake_dns.h"
#include "socks5_address.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace forwarding {

using namespace dataplane;

namespace {

// A client that sends queries without reading the answers is not read further once this much waits
// for it; nothing here grows with what a peer sends.
constexpr std::size_t kMostUnsent = 64 * 1024;
// Queries waiting to be written to the resolver, and queries it has not answered yet: beyond either,
// the application is not read until the resolver catches up, so a client streaming queries at a slow
// or silent resolver fills its own socket buffer, not the engine's memory.
constexpr std::size_t kMostToResolver = 16 * 1024;
constexpr std::size_t kMostUnanswered = 64;
constexpr std::size_t kLargestFrame = 2 + 65535;
// Resolvers keep idle DNS connections briefly (RFC 7766); so do we.
constexpr auto kIdleLimit = std::chrono::seconds(30);
// A line that does not connect, or a resolver that stops answering, is of no use to the session.
constexpr auto kConnectLimit = std::chrono::seconds(5);
constexpr auto kAnswerLimit = std::chrono::seconds(10);

// The length of the whole frame at the start of bytes, or 0 when it has not fully arrived.
std::size_t wholeFrame(ByteView bytes) {
    if (bytes.size() < 2)
        return 0;
    const std::size_t length = 2 + std::size_t(readU16(bytes, 0));
    return bytes.size() >= length ? length : 0;
}

void appendFrame(Bytes& out, ByteView message) {
    appendU16(out, std::uint16_t(message.size()));
    out.insert(out.end(), message.begin(), message.end());
}

} // namespace

DnsOverTcp::DnsOverTcp(ConnectionContext context, int applicationFd, Ipv4Address asker, Ended ended)
    : context_(context), asker_(asker), ended_(std::move(ended)), lastActivity_(context.loop.now()) {
    application_.fd = applicationFd;
}

DnsOverTcp::~DnsOverTcp() {
    context_.loop.cancel(connectTimer_);
    connector_.reset();
    for (Stream* stream : {&application_, &resolver_}) {
        if (stream->watched)
            context_.loop.unwatch(stream->fd);
        if (stream->fd >= 0)
            ::close(stream->fd);
    }
}

void DnsOverTcp::start() {
    updateInterest();
}

bool DnsOverTcp::idleTooLong(EventLoop::Clock::time_point now) const {
    return now - lastActivity_ > kIdleLimit || (forwardedUnanswered_ > 0 && now - lastAnswer_ > kAnswerLimit);
}

void DnsOverTcp::abort() {
    end(true);
}

void DnsOverTcp::onApplication(std::uint32_t events) {
    if (application_.fd < 0)
        return;
    if ((events & EPOLLOUT) && !flush(application_))
        return;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (application_.interest & EPOLLIN)) {
        bool endOfStream = false;
        if (!readInto(application_, endOfStream))
            return;
        applicationEnded_ = endOfStream;
    }
    // Queries read earlier may have waited for room.
    answerQueries();
    if (!flush(application_) || !flush(resolver_))
        return;
    if (applicationEnded_ && forwardedUnanswered_ == 0 && application_.unsent.empty() &&
        wholeFrame(application_.received) == 0) {
        end(false);
        return;
    }
    updateInterest();
}

void DnsOverTcp::onResolver(std::uint32_t events) {
    if (resolver_.fd < 0)
        return;
    if ((events & EPOLLOUT) && !flush(resolver_))
        return;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && (resolver_.interest & EPOLLIN)) {
        bool endOfStream = false;
        if (!readInto(resolver_, endOfStream))
            return;
        relayAnswers();
        if (!flush(application_))
            return;
        if (endOfStream) {
            // The resolver closed; what it did not answer, the application asks again.
            end(false);
            return;
        }
    }
    // Room again for queries the application sent meanwhile.
    answerQueries();
    if (!flush(application_) || !flush(resolver_))
        return;
    if (applicationEnded_ && forwardedUnanswered_ == 0 && application_.unsent.empty() &&
        wholeFrame(application_.received) == 0) {
        end(false);
        return;
    }
    updateInterest();
}

// False when the session has ended.
bool DnsOverTcp::readInto(Stream& stream, bool& endOfStream) {
    // Never more than one frame beyond what is already whole, so the buffer stays bounded.
    const std::size_t room = kLargestFrame - std::min(stream.received.size(), kLargestFrame);
    if (room == 0)
        return true;
    const std::size_t size = std::min(room, context_.scratch.size());
    const ssize_t received = ::recv(stream.fd, context_.scratch.data(), size, 0);
    if (received < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        end(true);
        return false;
    }
    lastActivity_ = context_.loop.now();
    endOfStream = received == 0;
    stream.received.insert(stream.received.end(), context_.scratch.begin(),
                           context_.scratch.begin() + received);
    return true;
}

bool DnsOverTcp::mayReadQueries() const {
    return application_.unsent.size() < kMostUnsent && resolver_.unsent.size() < kMostToResolver &&
           forwardedUnanswered_ < kMostUnanswered;
}

void DnsOverTcp::answerQueries() {
    if (application_.fd < 0)
        return;
    std::size_t consumed = 0;
    // The session may end on the way, when the line cannot even be tried.
    while (application_.fd >= 0 && mayReadQueries()) {
        const ByteView rest = ByteView(application_.received).subspan(consumed);
        const std::size_t frame = wholeFrame(rest);
        if (frame == 0)
            break;
        const ByteView message = rest.subspan(2, frame - 2);
        consumed += frame;
        const DnsVerdict verdict = context_.settings.fakeIpForAll
                                       ? answerDnsQuery(message, context_.fakeIps, asker_)
                                       : carryDnsQuery(message);
        if (verdict.action == DnsVerdict::Action::Answer) {
            appendFrame(application_.unsent, verdict.answer);
        } else if (verdict.action == DnsVerdict::Action::Forward) {
            if (!context_.settings.dnsServer) {
                // Nowhere to carry it but the line's resolver; the LAN's would see the machine's address.
                const auto parsed = parseDnsQuery(message);
                if (const auto* query = std::get_if<DnsQuery>(&parsed))
                    appendFrame(application_.unsent, buildRefusal(*query));
            } else if (openResolver()) {
                appendFrame(resolver_.unsent, message);
                if (forwardedUnanswered_++ == 0)
                    lastAnswer_ = context_.loop.now();
            }
        }
    }
    if (application_.fd < 0)
        return;
    application_.received.erase(application_.received.begin(),
                                application_.received.begin() + std::ptrdiff_t(consumed));
}

void DnsOverTcp::relayAnswers() {
    std::size_t frame = 0;
    while ((frame = wholeFrame(resolver_.received)) != 0) {
        application_.unsent.insert(application_.unsent.end(), resolver_.received.begin(),
                                   resolver_.received.begin() + std::ptrdiff_t(frame));
        resolver_.received.erase(resolver_.received.begin(),
                                 resolver_.received.begin() + std::ptrdiff_t(frame));
        if (forwardedUnanswered_ > 0)
            --forwardedUnanswered_;
        lastAnswer_ = context_.loop.now();
    }
}

// False when the session has ended.
bool DnsOverTcp::openResolver() {
    if (resolver_.fd >= 0 || resolver_.connecting)
        return true;
    const ForwardingSettings& settings = context_.settings;
    resolver_.connecting = true;
    connectTimer_ = context_.loop.runAfter(kConnectLimit, [this] {
        connectTimer_ = 0;
        if (resolver_.connecting)
            end(true);
    });
    connector_ = std::make_unique<Socks5Connector>(
        context_.loop, settings.socksServer,
        Socks5Handshake(settings.socksUsername, settings.socksPassword,
                        socks5::addressOf(*settings.dnsServer)),
        [this](Outbound outbound) { onResolverConnected(std::move(outbound)); });
    connector_->start();
    return application_.fd >= 0;
}

void DnsOverTcp::onResolverConnected(Outbound outbound) {
    // Destroyed inside its own callback, as connectors allow; nothing of it is used afterwards.
    connector_.reset();
    context_.loop.cancel(connectTimer_);
    connectTimer_ = 0;
    resolver_.connecting = false;
    if (outbound.fd < 0) {
        end(false);
        return;
    }
    resolver_.fd = outbound.fd;
    resolver_.received = std::move(outbound.early);
    if (!flush(resolver_))
        return;
    relayAnswers();
    if (!flush(application_))
        return;
    updateInterest();
}

// False when the session has ended.
bool DnsOverTcp::flush(Stream& stream) {
    if (stream.unsent.empty() || stream.connecting)
        return true;
    if (stream.fd < 0)
        return false; // the session has ended
    const ssize_t sent = ::send(stream.fd, stream.unsent.data(), stream.unsent.size(), MSG_NOSIGNAL);
    if (sent < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return true;
        end(&stream == &application_);
        return false;
    }
    lastActivity_ = context_.loop.now();
    stream.unsent.erase(stream.unsent.begin(), stream.unsent.begin() + sent);
    return true;
}

void DnsOverTcp::updateInterest() {
    const bool roomForAnswers = application_.unsent.size() < kMostUnsent;
    std::uint32_t applicationInterest = 0;
    if (!applicationEnded_ && mayReadQueries())
        applicationInterest |= EPOLLIN;
    if (!application_.unsent.empty())
        applicationInterest |= EPOLLOUT;
    setInterest(application_, applicationInterest, &DnsOverTcp::onApplication);
    if (resolver_.fd < 0)
        return;
    std::uint32_t resolverInterest = 0;
    if (roomForAnswers)
        resolverInterest |= EPOLLIN;
    if (!resolver_.unsent.empty())
        resolverInterest |= EPOLLOUT;
    setInterest(resolver_, resolverInterest, &DnsOverTcp::onResolver);
}

void DnsOverTcp::setInterest(Stream& stream, std::uint32_t interest,
                             void (DnsOverTcp::*handler)(std::uint32_t)) {
    if (stream.fd < 0 || (interest == stream.interest && stream.watched == (interest != 0)))
        return;
    stream.interest = interest;
    // Unwatched rather than watched for nothing: epoll reports a hang-up even then, over and over.
    if (interest == 0) {
        if (stream.watched)
            context_.loop.unwatch(stream.fd);
        stream.watched = false;
    } else if (stream.watched) {
        context_.loop.modify(stream.fd, interest);
    } else {
        stream.watched = context_.loop.watch(
            stream.fd, interest, [this, handler](std::uint32_t events) { (this->*handler)(events); });
    }
}

void DnsOverTcp::end(bool reset) {
    context_.loop.cancel(connectTimer_);
    connectTimer_ = 0;
    connector_.reset();
    resolver_.connecting = false;
    for (Stream* stream : {&application_, &resolver_}) {
        if (stream->watched)
            context_.loop.unwatch(stream->fd);
        stream->watched = false;
        if (stream->fd >= 0)
            (reset && stream == &application_) ? closeWithReset(stream->fd) : (void)::close(stream->fd);
        stream->fd = -1;
    }
    if (!ended_)
        return;
    Ended ended = std::move(ended_);
    ended_ = nullptr;
    ended();
}

} // namespace forwarding
