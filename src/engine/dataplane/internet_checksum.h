#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <cstdint>

// The one's-complement checksum of IPv4, TCP, UDP and ICMP (RFC 1071), and its incremental update when
// a field changes (RFC 1624), so that a rewritten packet needs no pass over its payload.
namespace dataplane {

// Adds the bytes as big-endian 16-bit words to sum (an odd last byte is padded with zero). Carries
// stay in the upper bits until finishChecksum folds them.
std::uint64_t addWords(ByteView bytes, std::uint64_t sum = 0);

// The TCP/UDP pseudo-header: both addresses, the protocol and the segment length.
std::uint64_t addPseudoHeader(Ipv4Address source, Ipv4Address destination, std::uint8_t protocol,
                              std::uint16_t length, std::uint64_t sum = 0);

// Folds the carries and complements: the value to store in the checksum field.
std::uint16_t finishChecksum(std::uint64_t sum);

std::uint16_t internetChecksum(ByteView bytes);

// RFC 1624 equation 3, HC' = ~(~HC + ~m + m'): the stored checksum after a 16-bit word changed
// from oldWord to newWord. Unlike equation 2 it never turns a valid checksum into the wrong zero.
std::uint16_t adjustChecksum(std::uint16_t checksum, std::uint16_t oldWord, std::uint16_t newWord);

// The same for a 32-bit field such as an address: two words.
std::uint16_t adjustChecksum32(std::uint16_t checksum, std::uint32_t oldValue, std::uint32_t newValue);

} // namespace dataplane
