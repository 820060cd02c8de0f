/*
 * Computes the Internet checksum in steps that can be chained: addWords and addPseudoHeader add to
 * a running sum, and finishChecksum turns it into the value to store. The adjust functions start
 * from a stored checksum instead and need only the old and new value of the field.
 */
#include "internet_checksum.h"

namespace dataplane {

namespace {

std::uint16_t fold(std::uint64_t sum) {
    // Adding the carry can carry again, hence the loop: 0x1ffff becomes 0x10000, and then 1.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return std::uint16_t(sum);
}

} // namespace

std::uint64_t addWords(ByteView bytes, std::uint64_t sum) {
    std::size_t index = 0;
    for (; index + 1 < bytes.size(); index += 2)
        sum += readU16(bytes, index);
    // The last byte counts as the high half of a word, so in a chained sum only the final piece
    // may have an odd length.
    if (index < bytes.size())
        sum += std::uint64_t(bytes[index]) << 8;
    return sum;
}

std::uint64_t addPseudoHeader(Ipv4Address source, Ipv4Address destination, std::uint8_t protocol,
                              std::uint16_t length, std::uint64_t sum) {
    sum += source.value >> 16;
    sum += source.value & 0xffff;
    sum += destination.value >> 16;
    sum += destination.value & 0xffff;
    sum += protocol;
    sum += length;
    return sum;
}

std::uint16_t finishChecksum(std::uint64_t sum) {
    return std::uint16_t(~fold(sum));
}

std::uint16_t internetChecksum(ByteView bytes) {
    return finishChecksum(addWords(bytes));
}

std::uint16_t adjustChecksum(std::uint16_t checksum, std::uint16_t oldWord, std::uint16_t newWord) {
    const std::uint64_t sum = std::uint64_t(std::uint16_t(~checksum)) + std::uint16_t(~oldWord) + newWord;
    return std::uint16_t(~fold(sum));
}

std::uint16_t adjustChecksum32(std::uint16_t checksum, std::uint32_t oldValue, std::uint32_t newValue) {
    checksum = adjustChecksum(checksum, std::uint16_t(oldValue >> 16), std::uint16_t(newValue >> 16));
    return adjustChecksum(checksum, std::uint16_t(oldValue), std::uint16_t(newValue));
}

} // namespace dataplane
