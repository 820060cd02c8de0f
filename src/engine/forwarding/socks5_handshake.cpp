/*
 * Negotiates a SOCKS5 CONNECT as a state machine that is fed received bytes and returns bytes to
 * send. The caller sends greeting() first, then passes each chunk to onReceived(), which parses
 * answers out of received_ according to stage_. A complete answer is removed from the buffer, and
 * afterMethodChoice() or connectRequest() builds the next message and advances stage_. Refused and
 * Connected both end the exchange, so the caller must feed nothing more after either.
 */
#include "socks5_handshake.h"

#include "socks5_messages.h"

namespace forwarding {

using namespace dataplane;
using Status = Socks5Handshake::Step::Status;

namespace {

// A server's answers during the handshake are a few hundred bytes at most (a reply naming a domain);
// more than this unread means it is sending something else.
constexpr std::size_t kMostBufferedAnswer = 1024;

Socks5Handshake::Step refused(const char* reason) {
    Socks5Handshake::Step step;
    step.status = Status::Refused;
    step.reason = reason;
    return step;
}

} // namespace

Socks5Handshake::Socks5Handshake(std::string username, std::string password, socks5::Address destination)
    : username_(std::move(username)), password_(std::move(password)), destination_(std::move(destination)) {}

// Changes no state: stage_ already starts at MethodChoice, the answer this message calls for.
Bytes Socks5Handshake::greeting() const {
    return socks5::buildGreeting(!username_.empty());
}

Socks5Handshake::Step Socks5Handshake::onReceived(ByteView bytes) {
    if (stage_ == Stage::Done)
        return refused("the handshake is over");
    received_.insert(received_.end(), bytes.begin(), bytes.end());
    // Collects the requests of all rounds of the loop. If one chunk holds both the method choice
    // and the login answer, send ends up with the login request followed by the CONNECT request,
    // in that order.
    Step step;
    // One chunk may hold several answers (a server that does not wait for our next request).
    while (true) {
        switch (stage_) {
        case Stage::MethodChoice: {
            const auto read = socks5::readMethodChoice(received_);
            if (read.status == socks5::ReadStatus::Error)
                return refused("the line answered the greeting with something else than SOCKS5");
            // This break leaves only the switch; the one after the switch then ends the loop, and
            // the partial answer stays in received_ for the next call.
            if (read.status == socks5::ReadStatus::NeedsMore)
                break;
            received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(read.consumed));
            Step next = afterMethodChoice(read.value);
            // Returning next instead of step drops requests gathered earlier in this call, as
            // nothing more is to be sent.
            if (next.status == Status::Refused)
                return next;
            step.send.insert(step.send.end(), next.send.begin(), next.send.end());
            continue;
        }
        case Stage::PasswordReply: {
            const auto read = socks5::readPasswordReply(received_);
            if (read.status == socks5::ReadStatus::Error)
                return refused("the line sent a malformed login answer");
            if (read.status == socks5::ReadStatus::NeedsMore)
                break;
            if (!read.value)
                return refused("the line refused the username or password");
            received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(read.consumed));
            Step next = connectRequest();
            if (next.status == Status::Refused)
                return next;
            step.send.insert(step.send.end(), next.send.begin(), next.send.end());
            continue;
        }
        case Stage::ConnectReply: {
            const auto read = socks5::readReply(received_);
            if (read.status == socks5::ReadStatus::Error)
                return refused("the line sent a malformed CONNECT reply");
            if (read.status == socks5::ReadStatus::NeedsMore)
                break;
            if (read.value.code != socks5::reply_code::succeeded)
                return refused(socks5::describeReplyCode(read.value.code));
            stage_ = Stage::Done;
            step.status = Status::Connected;
            // Whatever follows the reply already belongs to the application: with 25 bytes
            // buffered and 10 consumed, the last 15 go to early.
            step.early.assign(received_.begin() + std::ptrdiff_t(read.consumed), received_.end());
            received_ = {};
            return step;
        }
        case Stage::Done:
            return refused("the handshake is over");
        }
        break;
    }
    // Checked only after parsing, so it measures an unfinished answer and never the early data:
    // 1024 bytes may wait, 1025 are refused.
    if (received_.size() > kMostBufferedAnswer)
        return refused("the line sent more than a SOCKS5 answer");
    return step;
}

Socks5Handshake::Step Socks5Handshake::afterMethodChoice(std::uint8_t method) {
    // Must follow the same username test as greeting(), or a correct server's choice would be
    // refused.
    const std::uint8_t offered =
        username_.empty() ? socks5::method::noAuthentication : socks5::method::usernamePassword;
    if (method == socks5::method::noneAcceptable)
        return refused("the line accepts no login method we offer");
    if (method != offered)
        return refused("the line chose a login method we did not offer");
    if (username_.empty())
        return connectRequest();
    std::optional<Bytes> request = socks5::buildPasswordRequest(username_, password_);
    if (!request)
        return refused("the username or password is too long for SOCKS5");
    stage_ = Stage::PasswordReply;
    Step step;
    step.send = std::move(*request);
    return step;
}

// Reached straight from the method choice without a login, otherwise once the password is
// accepted. stage_ moves only after the request could be built.
Socks5Handshake::Step Socks5Handshake::connectRequest() {
    std::optional<Bytes> request = socks5::buildConnect(destination_);
    if (!request)
        return refused("the destination cannot be named in SOCKS5");
    stage_ = Stage::ConnectReply;
    Step step;
    step.send = std::move(*request);
    return step;
}

} // namespace forwarding
