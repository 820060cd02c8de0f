/*
 * Builds the messages a SOCKS5 client sends and reads the server's answers from a stream buffer.
 * The order on the wire is greeting, method choice, password exchange if that method was chosen,
 * then one request and its reply. Readers keep no state: on NeedsMore the caller passes the same
 * bytes again with more behind them, and on Done it drops the consumed count.
 */
#include "socks5_messages.h"

namespace dataplane::socks5 {

namespace {

constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kPasswordVersion = 1;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kUdpAssociate = 3;
constexpr std::size_t kMaximumField = 255;

std::optional<Bytes> buildRequest(std::uint8_t command, const Address& address) {
    // The third byte is the reserved one, sent as zero; the address field follows it directly.
    Bytes bytes{kVersion, command, 0};
    if (!appendAddress(bytes, address))
        return std::nullopt;
    return bytes;
}

bool fitsField(std::string_view text) {
    return !text.empty() && text.size() <= kMaximumField;
}

// Leaves value at its default and consumed at 0, so only the status means anything.
template <class T> StreamRead<T> failed() {
    StreamRead<T> read;
    read.status = ReadStatus::Error;
    return read;
}

} // namespace

const char* describeReplyCode(std::uint8_t code) {
    switch (code) {
    case reply_code::succeeded:
        return "succeeded";
    case reply_code::generalFailure:
        return "general SOCKS server failure";
    case reply_code::notAllowed:
        return "connection not allowed by ruleset";
    case reply_code::networkUnreachable:
        return "network unreachable";
    case reply_code::hostUnreachable:
        return "host unreachable";
    case reply_code::connectionRefused:
        return "connection refused";
    case reply_code::ttlExpired:
        return "TTL expired";
    case reply_code::commandNotSupported:
        return "command not supported";
    case reply_code::addressTypeNotSupported:
        return "address type not supported";
    default:
        return "unassigned reply code";
    }
}

Bytes buildGreeting(bool withPassword) {
    // The 1 is the number of methods offered: with a password the greeting is 5, 1, 2.
    return {kVersion, 1, withPassword ? method::usernamePassword : method::noAuthentication};
}

std::optional<Bytes> buildPasswordRequest(std::string_view username, std::string_view password) {
    if (!fitsField(username) || !fitsField(password))
        return std::nullopt;
    Bytes bytes{kPasswordVersion, std::uint8_t(username.size())};
    bytes.insert(bytes.end(), username.begin(), username.end());
    bytes.push_back(std::uint8_t(password.size()));
    bytes.insert(bytes.end(), password.begin(), password.end());
    return bytes;
}

std::optional<Bytes> buildConnect(const Address& destination) {
    return buildRequest(kConnect, destination);
}

std::optional<Bytes> buildUdpAssociate(const Address& client) {
    return buildRequest(kUdpAssociate, client);
}

StreamRead<std::uint8_t> readMethodChoice(ByteView received) {
    // The version is judged on the first byte alone, so a peer that speaks another protocol fails
    // at once instead of leaving the caller waiting for a second byte.
    if (!received.empty() && received[0] != kVersion)
        return failed<std::uint8_t>();
    if (received.size() < 2)
        return {};
    return {ReadStatus::Done, received[1], 2};
}

StreamRead<bool> readPasswordReply(ByteView received) {
    if (!received.empty() && received[0] != kPasswordVersion)
        return failed<bool>();
    if (received.size() < 2)
        return {};
    // A refused login is still Done, with value false; Error is kept for a wrong version byte.
    return {ReadStatus::Done, received[1] == 0, 2};
}

StreamRead<Reply> readReply(ByteView received) {
    if (!received.empty() && received[0] != kVersion)
        return failed<Reply>();
    // With exactly 3 bytes the view passed on is empty, and readAddress answers NeedsMore.
    if (received.size() < 3)
        return {};
    // RSV is not checked: it carries nothing, and servers are not all careful to send zero.
    const StreamRead<Address> bound = readAddress(received.subspan(3));
    // Passes on NeedsMore or Error with consumed 0, so a half-read reply removes nothing from the
    // stream.
    if (bound.status != ReadStatus::Done)
        return {bound.status, {}, 0};
    // An IPv4 reply consumes 3 + 7 = 10 bytes.
    return {ReadStatus::Done, {received[1], bound.value}, 3 + bound.consumed};
}

} // namespace dataplane::socks5
