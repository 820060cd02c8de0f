#include "ipv6_refusal.h"

#include "internet_checksum.h"
#include "ipv4_packet.h"

#include <algorithm>
#include <array>

namespace forwarding {

using dataplane::Bytes;
using dataplane::ByteView;
using dataplane::readU16;
using dataplane::readU32;

namespace {

constexpr std::size_t kHeaderLength = 40;
constexpr std::size_t kAddressLength = 16;
constexpr std::size_t kSourceOffset = 8;
constexpr std::size_t kDestinationOffset = 24;
constexpr std::size_t kTcpHeaderLength = 20;
constexpr std::size_t kUdpHeaderLength = 8;
constexpr std::size_t kIcmpHeaderLength = 8;
// An ICMPv6 error quotes as much of the offending packet as fits in the smallest MTU every IPv6 link
// has (RFC 4443 §2.4 (c)), so it is never dropped for its size.
constexpr std::size_t kMinimumMtu = 1280;
constexpr std::uint8_t kHopLimit = 64;
// More extension headers than any sound packet carries; a longer chain is not walked any further.
constexpr int kMaximumExtensionHeaders = 8;

namespace next_header {
constexpr std::uint8_t hopByHop = 0;
constexpr std::uint8_t tcp = 6;
constexpr std::uint8_t udp = 17;
constexpr std::uint8_t routing = 43;
constexpr std::uint8_t fragment = 44;
constexpr std::uint8_t authentication = 51;
constexpr std::uint8_t icmpv6 = 58;
constexpr std::uint8_t none = 59;
constexpr std::uint8_t destinationOptions = 60;
} // namespace next_header

namespace icmpv6 {
constexpr std::uint8_t destinationUnreachable = 1;
constexpr std::uint8_t firstInformational = 128; // below: error messages
constexpr std::uint8_t mldQuery = 130;
constexpr std::uint8_t mldDone = 132;
constexpr std::uint8_t routerSolicitation = 133;
constexpr std::uint8_t redirect = 137;
constexpr std::uint8_t mldv2Report = 143;
constexpr std::uint8_t administrativelyProhibited = 1;
constexpr std::uint8_t portUnreachable = 4;
} // namespace icmpv6

using Address = std::array<std::uint8_t, kAddressLength>;

Address addressAt(ByteView packet, std::size_t offset) {
    Address address{};
    std::copy_n(packet.begin() + std::ptrdiff_t(offset), kAddressLength, address.begin());
    return address;
}

bool isUnspecified(const Address& address) {
    return std::all_of(address.begin(), address.end(), [](std::uint8_t byte) { return byte == 0; });
}

bool isMulticast(const Address& address) {
    return address[0] == 0xff;
}

std::uint64_t addPseudoHeader(const Address& source, const Address& destination, std::uint32_t length,
                              std::uint8_t nextHeader, std::uint64_t sum) {
    sum = dataplane::addWords(source, sum);
    sum = dataplane::addWords(destination, sum);
    return sum + (length >> 16) + (length & 0xffff) + nextHeader;
}

bool transportChecksumValid(const Address& source, const Address& destination, std::uint8_t nextHeader,
                            ByteView transport) {
    const std::uint64_t sum = addPseudoHeader(source, destination, std::uint32_t(transport.size()),
                                              nextHeader, dataplane::addWords(transport));
    return dataplane::finishChecksum(sum) == 0;
}

Bytes header(const Address& source, const Address& destination, std::uint8_t nextHeader,
             std::size_t payloadLength) {
    Bytes bytes;
    bytes.reserve(kHeaderLength + payloadLength);
    dataplane::appendU32(bytes, 0x60000000); // version 6, no traffic class, no flow label
    dataplane::appendU16(bytes, std::uint16_t(payloadLength));
    bytes.push_back(nextHeader);
    bytes.push_back(kHopLimit);
    bytes.insert(bytes.end(), source.begin(), source.end());
    bytes.insert(bytes.end(), destination.begin(), destination.end());
    return bytes;
}

void storeChecksum(Bytes& bytes, const Address& source, const Address& destination, std::uint8_t nextHeader,
                   std::size_t checksumOffset) {
    const ByteView transport = ByteView(bytes).subspan(kHeaderLength);
    const std::uint64_t sum = addPseudoHeader(source, destination, std::uint32_t(transport.size()),
                                              nextHeader, dataplane::addWords(transport));
    dataplane::writeU16(bytes, kHeaderLength + checksumOffset, dataplane::finishChecksum(sum));
}

// RFC 793 "Reset Generation" for a closed port: a segment with ACK is answered at its acknowledgement
// number, any other with RST+ACK acknowledging everything it occupied.
std::optional<Bytes> buildReset(const Address& source, const Address& destination, ByteView segment) {
    if (segment.size() < kTcpHeaderLength)
        return std::nullopt;
    const std::size_t headerLength = std::size_t(segment[12] >> 4) * 4;
    if (headerLength < kTcpHeaderLength || headerLength > segment.size())
        return std::nullopt;
    if (!transportChecksumValid(source, destination, next_header::tcp, segment))
        return std::nullopt;
    const std::uint8_t flags = segment[13];
    if (flags & dataplane::tcp_flag::rst)
        return std::nullopt;

    std::uint32_t sequence = 0;
    std::uint32_t acknowledgement = 0;
    std::uint8_t answerFlags = dataplane::tcp_flag::rst;
    if (flags & dataplane::tcp_flag::ack) {
        sequence = readU32(segment, 8);
    } else {
        const std::uint32_t occupied = std::uint32_t(segment.size() - headerLength) +
                                       ((flags & dataplane::tcp_flag::syn) ? 1 : 0) +
                                       ((flags & dataplane::tcp_flag::fin) ? 1 : 0);
        acknowledgement = readU32(segment, 4) + occupied;
        answerFlags |= dataplane::tcp_flag::ack;
    }

    Bytes bytes = header(destination, source, next_header::tcp, kTcpHeaderLength);
    dataplane::appendU16(bytes, readU16(segment, 2)); // from the port it was sent to
    dataplane::appendU16(bytes, readU16(segment, 0));
    dataplane::appendU32(bytes, sequence);
    dataplane::appendU32(bytes, acknowledgement);
    bytes.push_back(std::uint8_t((kTcpHeaderLength / 4) << 4));
    bytes.push_back(answerFlags);
    dataplane::appendU16(bytes, 0); // window
    dataplane::appendU16(bytes, 0); // checksum, below
    dataplane::appendU16(bytes, 0); // urgent pointer
    storeChecksum(bytes, destination, source, next_header::tcp, 16);
    return bytes;
}

Bytes buildUnreachable(const Address& source, const Address& destination, ByteView offending,
                       std::uint8_t code) {
    const std::size_t quoted = std::min(offending.size(), kMinimumMtu - kHeaderLength - kIcmpHeaderLength);
    Bytes bytes = header(destination, source, next_header::icmpv6, kIcmpHeaderLength + quoted);
    bytes.push_back(icmpv6::destinationUnreachable);
    bytes.push_back(code);
    dataplane::appendU16(bytes, 0); // checksum, below
    dataplane::appendU32(bytes, 0); // unused
    bytes.insert(bytes.end(), offending.begin(), offending.begin() + std::ptrdiff_t(quoted));
    storeChecksum(bytes, destination, source, next_header::icmpv6, 2);
    return bytes;
}

// Messages that are not an attempt to reach anything: errors (answering them could start a storm of
// errors between two nodes), redirects, and the link's own neighbour discovery and multicast listener
// messages, which the kernel sends into the adapter on its own.
bool needsNoAnswer(std::uint8_t icmpType) {
    return icmpType < icmpv6::firstInformational ||
           (icmpType >= icmpv6::mldQuery && icmpType <= icmpv6::mldDone) ||
           (icmpType >= icmpv6::routerSolicitation && icmpType <= icmpv6::redirect) ||
           icmpType == icmpv6::mldv2Report;
}

} // namespace

std::optional<Bytes> refuseIpv6Packet(ByteView bytes) {
    if (bytes.size() < kHeaderLength || (bytes[0] >> 4) != 6)
        return std::nullopt;
    const std::size_t payloadLength = readU16(bytes, 4);
    // A zero length announces a jumbogram, which no adapter of ours carries.
    if (payloadLength == 0 || kHeaderLength + payloadLength > bytes.size())
        return std::nullopt;
    const ByteView packet = bytes.first(kHeaderLength + payloadLength);
    const Address source = addressAt(packet, kSourceOffset);
    const Address destination = addressAt(packet, kDestinationOffset);
    // RFC 4443 §2.4 (e): no error for a packet that names no single sender or went to a group.
    if (isUnspecified(source) || isMulticast(source) || isMulticast(destination))
        return std::nullopt;

    std::uint8_t nextHeader = packet[6];
    std::size_t offset = kHeaderLength;
    bool transportFound = false;
    for (int walked = 0; walked <= kMaximumExtensionHeaders && !transportFound; ++walked) {
        switch (nextHeader) {
        case next_header::hopByHop:
        case next_header::routing:
        case next_header::destinationOptions:
        case next_header::authentication: {
            if (offset + 2 > packet.size())
                return std::nullopt;
            const std::size_t length = nextHeader == next_header::authentication
                                           ? (std::size_t(packet[offset + 1]) + 2) * 4
                                           : (std::size_t(packet[offset + 1]) + 1) * 8;
            if (offset + length > packet.size())
                return std::nullopt;
            nextHeader = packet[offset];
            offset += length;
            break;
        }
        case next_header::fragment: {
            if (offset + 8 > packet.size())
                return std::nullopt;
            // Only the first fragment holds the transport header; it gets the answer, the rest nothing.
            if ((readU16(packet, offset + 2) >> 3) != 0)
                return std::nullopt;
            nextHeader = packet[offset];
            offset += 8;
            break;
        }
        default:
            transportFound = true;
        }
    }

    const ByteView transport = packet.subspan(std::min(offset, packet.size()));
    if (transportFound) {
        switch (nextHeader) {
        case next_header::tcp:
            return buildReset(source, destination, transport);
        case next_header::udp:
            if (transport.size() < kUdpHeaderLength || readU16(transport, 6) == 0 ||
                !transportChecksumValid(source, destination, next_header::udp, transport))
                return std::nullopt;
            return buildUnreachable(source, destination, packet, icmpv6::portUnreachable);
        case next_header::icmpv6:
            if (transport.size() < 4 || needsNoAnswer(transport[0]) ||
                !transportChecksumValid(source, destination, next_header::icmpv6, transport))
                return std::nullopt;
            break;
        case next_header::none:
            return std::nullopt;
        default:
            break;
        }
    }
    return buildUnreachable(source, destination, packet, icmpv6::administrativelyProhibited);
}

} // namespace forwarding
