/*
 * Converts IPv4 addresses between dotted text and host-order numbers, accepting on input only the
 * form that formatAddress writes.
 */
#include "ipv4_address.h"

namespace dataplane {

std::optional<Ipv4Address> parseIpv4Address(std::string_view text) {
    std::uint32_t value = 0;
    std::size_t position = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (position >= text.size() || text[position] != '.')
                return std::nullopt;
            ++position;
        }
        const std::size_t start = position;
        unsigned number = 0;
        // Stopping after three digits keeps number at 999 or less, so it cannot overflow; a fourth
        // digit then fails the check for the dot or for the end of the text.
        while (position < text.size() && text[position] >= '0' && text[position] <= '9' &&
               position - start < 3) {
            number = number * 10 + unsigned(text[position] - '0');
            ++position;
        }
        const std::size_t digits = position - start;
        if (digits == 0 || number > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        value = (value << 8) | number;
    }
    if (position != text.size())
        return std::nullopt;
    return Ipv4Address{value};
}

std::string formatAddress(Ipv4Address address) {
    return std::to_string(address.value >> 24) + '.' + std::to_string((address.value >> 16) & 0xff) + '.' +
           std::to_string((address.value >> 8) & 0xff) + '.' + std::to_string(address.value & 0xff);
}

std::string formatEndpoint(const Endpoint& endpoint) {
    return formatAddress(endpoint.address) + ':' + std::to_string(endpoint.port);
}

} // namespace dataplane
