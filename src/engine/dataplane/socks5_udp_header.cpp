/*
 * Puts the SOCKS5 UDP header in front of a payload and takes it off again, leaving the address
 * field to appendAddress and readAddress.
 */
#include "socks5_udp_header.h"

namespace dataplane::socks5 {

namespace {

constexpr std::size_t kFixedPart = 3; // RSV, RSV, FRAG

} // namespace

std::optional<Bytes> encodeUdpRequest(const Address& destination, ByteView payload) {
    Bytes bytes{0, 0, 0};
    if (!appendAddress(bytes, destination))
        return std::nullopt;
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::optional<UdpRequest> decodeUdpRequest(ByteView datagram) {
    if (datagram.size() < kFixedPart || datagram[2] != 0)
        return std::nullopt;
    const StreamRead<Address> address = readAddress(datagram.subspan(kFixedPart));
    // NeedsMore fails too: a datagram arrives whole, so no more bytes will follow.
    if (address.status != ReadStatus::Done)
        return std::nullopt;
    // The payload is a view into datagram, whose bytes must outlive it.
    return UdpRequest{address.value, datagram.subspan(kFixedPart + address.consumed)};
}

} // namespace dataplane::socks5
