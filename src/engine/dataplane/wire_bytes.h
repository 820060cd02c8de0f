#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Bytes as they travel: network order on the wire, host order in our structs. The readers and writers
// trust the caller to have checked the bounds, which every parser here does before it reads a field.
namespace dataplane {

using ByteView = std::span<const std::uint8_t>;
using MutableByteView = std::span<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;

inline std::uint16_t readU16(ByteView bytes, std::size_t offset) {
    return std::uint16_t((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::uint32_t readU32(ByteView bytes, std::size_t offset) {
    return (std::uint32_t(bytes[offset]) << 24) | (std::uint32_t(bytes[offset + 1]) << 16) |
           (std::uint32_t(bytes[offset + 2]) << 8) | std::uint32_t(bytes[offset + 3]);
}

inline void writeU16(MutableByteView bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = std::uint8_t(value >> 8);
    bytes[offset + 1] = std::uint8_t(value);
}

inline void writeU32(MutableByteView bytes, std::size_t offset, std::uint32_t value) {
    bytes[offset] = std::uint8_t(value >> 24);
    bytes[offset + 1] = std::uint8_t(value >> 16);
    bytes[offset + 2] = std::uint8_t(value >> 8);
    bytes[offset + 3] = std::uint8_t(value);
}

inline void appendU16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(std::uint8_t(value >> 8));
    bytes.push_back(std::uint8_t(value));
}

inline void appendU32(Bytes& bytes, std::uint32_t value) {
    appendU16(bytes, std::uint16_t(value >> 16));
    appendU16(bytes, std::uint16_t(value));
}

} // namespace dataplane
