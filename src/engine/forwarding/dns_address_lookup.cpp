/*
 * Encodes and decodes the DNS messages of a single address lookup, without sending anything
 * itself. The query is one question after a fixed header; the reply is walked from front to back
 * with one offset, over its questions and then its answers, until an address turns up. Each
 * variable-length part is checked against the end of the message before the offset moves past it.
 * Malformed input gives an empty result.
 */
#include "dns_address_lookup.h"

#include "dns_message.h"

namespace forwarding {

using dataplane::Bytes;
using dataplane::ByteView;
using dataplane::readU16;

namespace {

// Counted on the dotted text: 253 characters become 255 bytes on the wire, with the first length
// byte and the closing zero.
constexpr std::size_t kMaximumNameLength = 253;
constexpr std::size_t kMaximumLabelLength = 63;
constexpr std::uint16_t kRecursionDesired = 0x0100;
constexpr std::uint16_t kResponse = 0x8000;

// The offset just past the name at offset, or nothing when it runs past the message. A compression
// pointer ends the name where it stands, so no pointer is ever followed.
std::optional<std::size_t> skipName(ByteView message, std::size_t offset) {
    // For example.com in full at offset 12, the offset goes from 12 to 20 to 24, where the zero
    // byte gives 25 as the result.
    while (offset < message.size()) {
        const std::uint8_t length = message[offset];
        if (length == 0)
            return offset + 1;
        if ((length & 0xc0) == 0xc0)
            return offset + 2 <= message.size() ? std::optional(offset + 2) : std::nullopt;
        // Lengths 64 to 191 have just one of the top two bits set, so they are neither a plain
        // label nor a pointer.
        if (length > kMaximumLabelLength)
            return std::nullopt;
        offset += 1 + length;
    }
    return std::nullopt;
}

} // namespace

std::optional<Bytes> buildAddressQuery(std::uint16_t id, std::string_view name) {
    if (name.empty() || name.size() > kMaximumNameLength)
        return std::nullopt;
    Bytes bytes;
    // A name of n characters takes n + 2 bytes encoded, and type and class take 4 more:
    // example.com, 11 characters, needs 17 after the header.
    bytes.reserve(dataplane::kDnsHeaderLength + name.size() + 6);
    dataplane::appendU16(bytes, id);
    dataplane::appendU16(bytes, kRecursionDesired);
    dataplane::appendU16(bytes, 1); // one question
    dataplane::appendU16(bytes, 0);
    dataplane::appendU16(bytes, 0);
    dataplane::appendU16(bytes, 0);
    std::size_t start = 0;
    // The bound includes name.size() so that a trailing dot is seen as an empty last label and
    // refused. Without one, start ends at size + 1 and the loop stops.
    while (start <= name.size()) {
        const std::size_t dot = std::min(name.find('.', start), name.size());
        const std::size_t length = dot - start;
        if (length == 0 || length > kMaximumLabelLength)
            return std::nullopt;
        bytes.push_back(std::uint8_t(length));
        bytes.insert(bytes.end(), name.begin() + std::ptrdiff_t(start), name.begin() + std::ptrdiff_t(dot));
        start = dot + 1;
    }
    bytes.push_back(0);
    dataplane::appendU16(bytes, dataplane::dns_type::a);
    dataplane::appendU16(bytes, dataplane::dns_class::internet);
    return bytes;
}

std::optional<AddressAnswer> readAddressAnswer(ByteView reply, std::uint16_t id) {
    if (reply.size() < dataplane::kDnsHeaderLength || readU16(reply, 0) != id)
        return std::nullopt;
    const std::uint16_t flags = readU16(reply, 2);
    // The low four bits are the response code; anything but zero is an error from the resolver.
    if (!(flags & kResponse) || (flags & 0x000f) != 0)
        return std::nullopt;
    const std::uint16_t questions = readU16(reply, 4);
    const std::uint16_t answers = readU16(reply, 6);
    std::size_t offset = dataplane::kDnsHeaderLength;
    for (std::uint16_t i = 0; i < questions; ++i) {
        const auto end = skipName(reply, offset);
        // Type and class, two bytes each, follow the name of a question.
        if (!end || *end + 4 > reply.size())
            return std::nullopt;
        offset = *end + 4;
    }
    for (std::uint16_t i = 0; i < answers; ++i) {
        const auto end = skipName(reply, offset);
        // Ten fixed bytes follow the name of a record: type, class, a four-byte TTL and the data
        // length.
        if (!end || *end + 10 > reply.size())
            return std::nullopt;
        const std::uint16_t type = readU16(reply, *end);
        const std::uint16_t recordClass = readU16(reply, *end + 2);
        const std::uint32_t ttl = dataplane::readU32(reply, *end + 4);
        const std::size_t dataLength = readU16(reply, *end + 8);
        const std::size_t data = *end + 10;
        if (data + dataLength > reply.size())
            return std::nullopt;
        if (type == dataplane::dns_type::a && recordClass == dataplane::dns_class::internet &&
            dataLength == 4)
            return AddressAnswer{{dataplane::readU32(reply, data)}, std::chrono::seconds(ttl)};
        offset = data + dataLength; // a CNAME on the way to the address
    }
    return std::nullopt;
}

} // namespace forwarding
