/*
 * Picks the way out for a destination by walking an ordered rule list and taking the first match.
 * decideRoute asks matches about each rule in turn, and matches compares either the name or the
 * address, depending on the rule's kind. Range checks go through maskOf, which parseIpv4Cidr also
 * uses to clear host bits.
 */
#include "route_rules.h"

#include <algorithm>

namespace dataplane {

namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool containsIgnoringCase(std::string_view text, std::string_view part) {
    const auto found = std::search(text.begin(), text.end(), part.begin(), part.end(),
                                   [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
    return found != text.end();
}

std::uint32_t maskOf(int prefixLength) {
    // Shifting a 32-bit value by 32 is undefined, so prefix 0 is answered separately.
    return prefixLength == 0 ? 0 : ~std::uint32_t(0) << (32 - prefixLength);
}

bool matches(const RouteRule& rule, const RouteTarget& target) {
    switch (rule.kind) {
    case RouteRule::Kind::DomainKeyword:
        // std::search finds an empty part at the start of a text, so without the empty check such
        // a keyword would match nearly every name.
        return target.name && !rule.keyword.empty() && containsIgnoringCase(*target.name, rule.keyword);
    case RouteRule::Kind::IpCidr:
        return target.address && rule.range.contains(*target.address);
    case RouteRule::Kind::Final:
        return true;
    }
    return false;
}

} // namespace

bool Ipv4Cidr::contains(Ipv4Address address) const {
    return (address.value & maskOf(prefixLength)) == network.value;
}

std::optional<Ipv4Cidr> parseIpv4Cidr(std::string_view text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    const std::optional<Ipv4Address> address = parseIpv4Address(text.substr(0, slash));
    const std::string_view prefix = text.substr(slash + 1);
    // Two characters at most keep the sum below at 99.
    if (!address || prefix.empty() || prefix.size() > 2 || (prefix.size() == 2 && prefix[0] == '0'))
        return std::nullopt;
    int prefixLength = 0;
    for (const char c : prefix) {
        if (c < '0' || c > '9')
            return std::nullopt;
        prefixLength = prefixLength * 10 + (c - '0');
    }
    if (prefixLength > 32)
        return std::nullopt;
    return Ipv4Cidr{{address->value & maskOf(prefixLength)}, prefixLength};
}

RouteDecision decideRoute(std::span<const RouteRule> rules, const RouteTarget& target) {
    for (const RouteRule& rule : rules) {
        if (matches(rule, target))
            return rule.decision;
    }
    return RouteDecision::Socks;
}

} // namespace dataplane
