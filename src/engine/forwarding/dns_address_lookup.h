#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <chrono>
#include <optional>
#include <string_view>

// The engine as a DNS client: the A query for a name that Direct traffic to a fake address needs, and
// the address read from the resolver's reply.
namespace forwarding {

// A recursive A query for the name. Nothing for a name that DNS cannot carry (an empty label, a label
// over 63 bytes, more than 253 bytes in all).
std::optional<dataplane::Bytes> buildAddressQuery(std::uint16_t id, std::string_view name);

struct AddressAnswer {
    dataplane::Ipv4Address address;
    std::chrono::seconds ttl{0};
};

// The first A record of a reply to the query with this id; nothing for another id, an error code, no
// A record, or a message that runs past its end. Names in the answer are skipped, not compared: the
// reply came on a socket connected to the resolver and matched by id.
std::optional<AddressAnswer> readAddressAnswer(dataplane::ByteView reply, std::uint16_t id);

} // namespace forwarding
