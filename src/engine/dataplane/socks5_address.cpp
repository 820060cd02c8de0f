/*
 * Converts between an Address and its bytes in a SOCKS5 message. appendAddress writes the type,
 * the address and the port, and readAddress reverses this on bytes that may be incomplete. The
 * addressOf overloads fill the fields that belong to one type and leave the others at their
 * defaults.
 */
#include "socks5_address.h"

#include <algorithm>

namespace dataplane::socks5 {

namespace {

constexpr std::size_t kMaximumDomain = 255;

} // namespace

Address addressOf(Endpoint endpoint) {
    Address address;
    address.type = Address::Type::Ipv4;
    address.ipv4 = endpoint.address;
    address.port = endpoint.port;
    return address;
}

Address addressOf(std::string_view domain, std::uint16_t port) {
    Address address;
    address.type = Address::Type::Domain;
    address.domain = std::string(domain);
    address.port = port;
    return address;
}

bool appendAddress(Bytes& bytes, const Address& address) {
    switch (address.type) {
    case Address::Type::Ipv4:
        bytes.push_back(std::uint8_t(address.type));
        appendU32(bytes, address.ipv4.value);
        break;
    case Address::Type::Domain:
        // Checked before the type byte is pushed, so that a refused domain leaves the caller's
        // buffer as it was. The size is later cut to one byte, where 256 would become 0.
        if (address.domain.empty() || address.domain.size() > kMaximumDomain)
            return false;
        bytes.push_back(std::uint8_t(address.type));
        bytes.push_back(std::uint8_t(address.domain.size()));
        bytes.insert(bytes.end(), address.domain.begin(), address.domain.end());
        break;
    case Address::Type::Ipv6:
        bytes.push_back(std::uint8_t(address.type));
        bytes.insert(bytes.end(), address.ipv6.begin(), address.ipv6.end());
        break;
    default:
        return false;
    }
    appendU16(bytes, address.port);
    return true;
}

StreamRead<Address> readAddress(ByteView bytes) {
    StreamRead<Address> read;
    if (bytes.empty())
        return read;
    std::size_t length = 0; // of the address itself, after ATYP
    std::size_t start = 1;
    switch (Address::Type(bytes[0])) {
    case Address::Type::Ipv4:
        length = 4;
        break;
    case Address::Type::Ipv6:
        length = 16;
        break;
    case Address::Type::Domain:
        // The domain's length sits in the second byte, so a lone type byte is not yet enough to
        // tell how much must follow.
        if (bytes.size() < 2)
            return read;
        length = bytes[1];
        start = 2;
        if (length == 0) {
            read.status = ReadStatus::Error;
            return read;
        }
        break;
    default:
        read.status = ReadStatus::Error;
        return read;
    }
    // The last 2 are the port. A domain of 4 bytes takes 2 + 4 + 2 = 8, an IPv4 address 1 + 4 + 2
    // = 7.
    const std::size_t total = start + length + 2;
    // Past this check the reads below stay in bounds, since total covers the address and the port.
    if (bytes.size() < total)
        return read;

    Address& address = read.value;
    address.type = Address::Type(bytes[0]);
    const ByteView field = bytes.subspan(start, length);
    if (address.type == Address::Type::Ipv4)
        address.ipv4 = {readU32(field, 0)};
    else if (address.type == Address::Type::Ipv6)
        std::copy(field.begin(), field.end(), address.ipv6.begin());
    else
        address.domain.assign(field.begin(), field.end());
    address.port = readU16(bytes, start + length);
    read.status = ReadStatus::Done;
    read.consumed = total;
    return read;
}

} // namespace dataplane::socks5
