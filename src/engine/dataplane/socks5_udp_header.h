#pragma once

#include "socks5_address.h"
#include "wire_bytes.h"

#include <optional>

// The header in front of every datagram relayed through a SOCKS5 UDP association (RFC 1928 §7):
// RSV (2 bytes), FRAG, then the address field, then the data.
namespace dataplane::socks5 {

struct UdpRequest {
    Address address; // where the datagram goes, or on a reply where it came from
    ByteView payload;
};

// Nothing for a domain of 0 or more than 255 bytes.
std::optional<Bytes> encodeUdpRequest(const Address& destination, ByteView payload);

// Nothing for a truncated header, an unknown address type, or FRAG other than 0: the engine does not
// reassemble SOCKS fragments, and the RFC lets it drop them.
std::optional<UdpRequest> decodeUdpRequest(ByteView datagram);

} // namespace dataplane::socks5
