#pragma once

#include "socks5_address.h"
#include "wire_bytes.h"

#include <cstdint>
#include <optional>
#include <string_view>

// The engine's side of a SOCKS5 conversation with the line (RFC 1928, username and password by
// RFC 1929): requests to send, and readers for the server's answers as they arrive on the stream.
namespace dataplane::socks5 {

namespace method {
constexpr std::uint8_t noAuthentication = 0x00;
constexpr std::uint8_t usernamePassword = 0x02;
constexpr std::uint8_t noneAcceptable = 0xff;
} // namespace method

namespace reply_code {
constexpr std::uint8_t succeeded = 0x00;
constexpr std::uint8_t generalFailure = 0x01;
constexpr std::uint8_t notAllowed = 0x02;
constexpr std::uint8_t networkUnreachable = 0x03;
constexpr std::uint8_t hostUnreachable = 0x04;
constexpr std::uint8_t connectionRefused = 0x05;
constexpr std::uint8_t ttlExpired = 0x06;
constexpr std::uint8_t commandNotSupported = 0x07;
constexpr std::uint8_t addressTypeNotSupported = 0x08;
} // namespace reply_code

const char* describeReplyCode(std::uint8_t code);

// Offers exactly one method: username and password when the line has credentials, none otherwise.
// A server that picks anything else is refused by the caller.
Bytes buildGreeting(bool withPassword);

// RFC 1929 request. Nothing when either field is empty or longer than 255 bytes: the one length byte
// cannot carry it, and cutting it would send a different password.
std::optional<Bytes> buildPasswordRequest(std::string_view username, std::string_view password);

// CONNECT to an IPv4 address, or to a domain (ATYP 3) that the server resolves. Nothing for a domain
// of 0 or more than 255 bytes.
std::optional<Bytes> buildConnect(const Address& destination);

// UDP ASSOCIATE; client is the address the engine will send its datagrams from (0.0.0.0:0 if unknown).
std::optional<Bytes> buildUdpAssociate(const Address& client);

// The server's choice of method: VER 5, METHOD.
StreamRead<std::uint8_t> readMethodChoice(ByteView received);

// The answer to the password request: VER 1, STATUS; value is true when the server accepted.
StreamRead<bool> readPasswordReply(ByteView received);

struct Reply {
    std::uint8_t code = reply_code::generalFailure; // reply_code; anything but succeeded is a refusal
    Address bound;                                  // BND.ADDR and BND.PORT
};

// The reply to CONNECT or UDP ASSOCIATE: VER 5, REP, RSV, then the bound address. A wrong version or
// address type is an Error as soon as its byte arrives; a domain that runs past the bytes received so
// far needs more.
StreamRead<Reply> readReply(ByteView received);

} // namespace dataplane::socks5
