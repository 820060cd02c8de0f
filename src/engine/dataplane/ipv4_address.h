#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dataplane {

// An IPv4 address as a number in host order, so that ranges and comparisons are plain arithmetic.
struct Ipv4Address {
    std::uint32_t value = 0;

    bool operator==(const Ipv4Address&) const = default;
};

constexpr Ipv4Address makeIpv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    return {(std::uint32_t(a) << 24) | (std::uint32_t(b) << 16) | (std::uint32_t(c) << 8) | d};
}

// Dotted quad only: four decimal parts 0..255, no signs, blanks or leading zeros. Other tools read a
// leading zero as octal, so "010.0.0.1" would name different hosts to them and to us.
std::optional<Ipv4Address> parseIpv4Address(std::string_view text);
std::string formatAddress(Ipv4Address address);

struct Endpoint {
    Ipv4Address address;
    std::uint16_t port = 0;

    bool operator==(const Endpoint&) const = default;
};

std::string formatEndpoint(const Endpoint& endpoint);

} // namespace dataplane

template <> struct std::hash<dataplane::Endpoint> {
    std::size_t operator()(const dataplane::Endpoint& endpoint) const noexcept {
        return std::hash<std::uint64_t>{}((std::uint64_t(endpoint.address.value) << 16) | endpoint.port);
    }
};
