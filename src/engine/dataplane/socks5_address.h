#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The address field that SOCKS5 requests, replies and UDP headers share (RFC 1928 §5): ATYP, the
// address in its form, the port.
namespace dataplane::socks5 {

struct Address {
    enum class Type : std::uint8_t {
        Ipv4 = 1,
        Domain = 3, // resolved by the server, at the line's side
        Ipv6 = 4,
    };
    Type type = Type::Ipv4;
    Ipv4Address ipv4;
    std::array<std::uint8_t, 16> ipv6{};
    std::string domain;
    std::uint16_t port = 0;

    bool operator==(const Address&) const = default;
};

Address addressOf(Endpoint endpoint);
Address addressOf(std::string_view domain, std::uint16_t port);

// Appends ATYP, address and port. False, with bytes unchanged, for a domain of 0 or more than 255
// bytes, which the one length byte cannot carry.
bool appendAddress(Bytes& bytes, const Address& address);

// Reading from a byte stream that may still be arriving.
enum class ReadStatus {
    NeedsMore, // everything so far is sound; wait for more bytes
    Done,      // value holds what was read; consumed bytes belong to it
    Error,     // the peer sent something no SOCKS5 server may send: close the connection
};

template <class T> struct StreamRead {
    ReadStatus status = ReadStatus::NeedsMore;
    T value{};
    std::size_t consumed = 0;
};

// An address field at the start of bytes. Error for an unknown ATYP or an empty domain.
StreamRead<Address> readAddress(ByteView bytes);

} // namespace dataplane::socks5
