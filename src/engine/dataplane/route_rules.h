#pragma once

#include "ipv4_address.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

// Which way a connection leaves: on the engine's own marked sockets, or through the line.
namespace dataplane {

enum class RouteDecision {
    Direct,
    Socks,
};

struct Ipv4Cidr {
    Ipv4Address network; // host bits cleared
    int prefixLength = 0;

    bool contains(Ipv4Address address) const;
    bool operator==(const Ipv4Cidr&) const = default;
};

// "a.b.c.d/n" with a dotted quad as parseIpv4Address reads it and n a decimal 0..32 without sign,
// blanks or leading zeros. Host bits are allowed and cleared ("10.1.2.3/8" is 10.0.0.0/8), as the
// routing tools treat them.
std::optional<Ipv4Cidr> parseIpv4Cidr(std::string_view text);

struct RouteRule {
    enum class Kind {
        DomainKeyword, // the destination's name contains keyword, letter case aside
        IpCidr,        // the destination's address lies in range
        Final,         // every destination
    };
    Kind kind = Kind::Final;
    std::string keyword;
    Ipv4Cidr range;
    RouteDecision decision = RouteDecision::Socks;
};

// What is known of a destination: a connection to a fake address has the name it was mapped to and
// no real address (it is resolved later, at the line's side or for Direct); any other connection
// has its address and no name.
struct RouteTarget {
    std::optional<std::string> name;
    std::optional<Ipv4Address> address;
};

// The decision of the first rule, in the given order, that matches. A keyword rule needs a name and an
// IP-CIDR rule an address; an empty keyword matches nothing. When no rule matches the traffic goes
// through the line, as a "FINAL, Socks" rule would send it.
RouteDecision decideRoute(std::span<const RouteRule> rules, const RouteTarget& target);

} // namespace dataplane
