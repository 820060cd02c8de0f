/*
 * Parses DNS queries and builds replies out of their question. The walk over a possibly compressed
 * name is shared: parsing, the UDP size lookup, the truncated reply and the question key all start
 * with readName right behind the header. parseDnsQuery keeps the question uncompressed in the
 * DnsQuery, and the build functions copy it behind a new header made by responseHeader. Malformed
 * input ends in a DnsError, an empty optional or the plain size limit, depending on the function.
 */
#include "dns_message.h"

#include <algorithm>

namespace dataplane {

namespace {

constexpr std::size_t kMaximumLabel = 63;
constexpr std::size_t kMaximumName = 255;
constexpr std::uint16_t kResponseBit = 0x8000;
constexpr std::uint16_t kRecursionAvailable = 0x0080;
// Opcode, recursion desired and checking disabled go back as they came (RFC 1035, RFC 6840).
constexpr std::uint16_t kEchoedFlags = 0x7800 | 0x0100 | 0x0010;

bool isPlainLabelCharacter(std::uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

struct NameRead {
    std::size_t end = 0; // where the message goes on after the name
};

// Reads the name at start into query.name, query.plainHostName and the uncompressed form.
std::variant<NameRead, DnsError> readName(ByteView message, std::size_t start, DnsQuery& query,
                                          Bytes& wireName) {
    std::size_t position = start;
    // Each pointer must lead before the place the current run of labels began; the runs therefore
    // start ever earlier and the walk ends.
    std::size_t runStart = start;
    // Zero means not known yet; a real end cannot be 0, because callers start at or after the
    // header.
    std::size_t end = 0;
    std::size_t wireLength = 1; // the root label that ends every name
    query.name.clear();
    query.plainHostName = true;
    for (;;) {
        if (position >= message.size())
            return DnsError::Truncated;
        const std::uint8_t length = message[position];
        if (length == 0) {
            if (end == 0)
                end = position + 1;
            break;
        }
        if ((length & 0xc0) == 0xc0) {
            if (position + 1 >= message.size())
                return DnsError::Truncated;
            // The lower 14 bits are an offset from the start of the message: bytes c0 0c give 12,
            // the first byte after the header.
            const std::size_t target = (std::size_t(length & 0x3f) << 8) | message[position + 1];
            if (target < kDnsHeaderLength)
                return DnsError::BadPointer;
            if (target >= runStart)
                return DnsError::PointerLoop;
            // Only the first pointer fixes the end, since the message goes on right after it
            // wherever the labels are read from. A pointer at offset 30 gives 32, even if the walk
            // then goes on at 12.
            if (end == 0)
                end = position + 2;
            position = runStart = target;
            continue;
        }
        // This also catches the reserved forms whose top two bits are 01 or 10, as their values
        // run from 64 to 191.
        if (length > kMaximumLabel)
            return DnsError::LabelTooLong;
        // The label needs length bytes after its length byte. At position 12 of a 16-byte message,
        // 3 fits (13 to 15) and 4 does not. position is below the size here, so the subtraction
        // cannot wrap.
        if (length >= message.size() - position)
            return DnsError::Truncated;
        wireLength += 1 + length;
        if (wireLength > kMaximumName)
            return DnsError::NameTooLong;

        const ByteView label = message.subspan(position + 1, length);
        if (!query.name.empty())
            query.name.push_back('.');
        for (const std::uint8_t c : label) {
            query.name.push_back(char(c));
            // A label may hold any byte, even a dot, so one label "a.b" and two labels "a" and "b"
            // give the same text. Only plainHostName tells them apart.
            query.plainHostName = query.plainHostName && isPlainLabelCharacter(c);
        }
        // Bytes are appended and wireName is never cleared here, so a caller that reuses the
        // buffer must empty it first.
        wireName.push_back(length);
        wireName.insert(wireName.end(), label.begin(), label.end());
        position += 1 + length;
    }
    wireName.push_back(0);
    if (query.name.empty())
        query.plainHostName = false;
    return NameRead{end};
}

// The reply repeats the question, which therefore starts right behind the header. Query flags
// 0x0100 become 0x8180, or 0x8182 with rcode 2. Additional records of the query, such as OPT, are
// not repeated.
Bytes responseHeader(const DnsQuery& query, std::uint16_t answers, std::uint8_t rcode = 0) {
    Bytes bytes;
    appendU16(bytes, query.id);
    appendU16(bytes, std::uint16_t(kResponseBit | (query.flags & kEchoedFlags) | kRecursionAvailable |
                                   (rcode & 0x0f)));
    appendU16(bytes, 1);       // questions
    appendU16(bytes, answers); // answers
    appendU16(bytes, 0);       // authority records
    appendU16(bytes, 0);       // additional records
    bytes.insert(bytes.end(), query.question.begin(), query.question.end());
    return bytes;
}

} // namespace

const char* describe(DnsError error) {
    switch (error) {
    case DnsError::Truncated:
        return "truncated message";
    case DnsError::NotAQuery:
        return "not a query";
    case DnsError::NotOneQuestion:
        return "not exactly one question";
    case DnsError::LabelTooLong:
        return "label longer than 63 bytes";
    case DnsError::NameTooLong:
        return "name longer than 255 bytes";
    case DnsError::BadPointer:
        return "compression pointer into the header";
    case DnsError::PointerLoop:
        return "compression pointer that does not lead backwards";
    }
    return "unknown error";
}

std::variant<DnsQuery, DnsError> parseDnsQuery(ByteView message) {
    if (message.size() < kDnsHeaderLength)
        return DnsError::Truncated;
    DnsQuery query;
    query.id = readU16(message, 0);
    query.flags = readU16(message, 2);
    if (query.flags & kResponseBit)
        return DnsError::NotAQuery;
    if (readU16(message, 4) != 1)
        return DnsError::NotOneQuestion;

    const auto name = readName(message, kDnsHeaderLength, query, query.question);
    if (const auto* error = std::get_if<DnsError>(&name))
        return *error;
    const std::size_t end = std::get<NameRead>(name).end;
    // readName returns an end no greater than the message size, so this cannot wrap. The four
    // bytes are the type and the class.
    if (message.size() - end < 4)
        return DnsError::Truncated;
    query.type = readU16(message, end);
    query.questionClass = readU16(message, end + 2);
    query.question.insert(query.question.end(), message.begin() + std::ptrdiff_t(end),
                          message.begin() + std::ptrdiff_t(end + 4));
    return query;
}

Bytes buildAddressAnswer(const DnsQuery& query, Ipv4Address address, std::uint32_t ttl) {
    Bytes bytes = responseHeader(query, 1);
    // Gives 0xc00c, which points to offset 12, where responseHeader has put the question's name.
    appendU16(bytes, 0xc000 | kDnsHeaderLength); // the name: a pointer to the question's
    appendU16(bytes, dns_type::a);
    appendU16(bytes, dns_class::internet);
    appendU32(bytes, ttl);
    appendU16(bytes, 4);
    appendU32(bytes, address.value);
    return bytes;
}

Bytes buildEmptyAnswer(const DnsQuery& query) {
    return responseHeader(query, 0);
}

Bytes buildServerFailure(const DnsQuery& query) {
    constexpr std::uint8_t kServerFailure = 2;
    return responseHeader(query, 0, kServerFailure);
}

Bytes buildRefusal(const DnsQuery& query) {
    constexpr std::uint8_t kRefused = 5;
    return responseHeader(query, 0, kRefused);
}

std::size_t udpAnswerLimit(ByteView query) {
    constexpr std::size_t kPlainLimit = 512;
    constexpr std::uint16_t kOptType = 41;
    if (query.size() < kDnsHeaderLength || readU16(query, 4) != 1)
        return kPlainLimit;
    // The OPT record sits in the additional section; a query has nothing in the two before it.
    if (readU16(query, 6) != 0 || readU16(query, 8) != 0)
        return kPlainLimit;
    DnsQuery scratch;
    Bytes name;
    const auto question = readName(query, kDnsHeaderLength, scratch, name);
    if (std::holds_alternative<DnsError>(question))
        return kPlainLimit;
    // The 4 skips type and class unchecked; an offset past the end makes the next readName report
    // Truncated, which yields the plain limit.
    std::size_t offset = std::get<NameRead>(question).end + 4;
    for (std::uint16_t i = 0, additional = readU16(query, 10); i < additional; ++i) {
        name.clear();
        const auto owner = readName(query, offset, scratch, name);
        if (std::holds_alternative<DnsError>(owner))
            return kPlainLimit;
        const std::size_t fields = std::get<NameRead>(owner).end;
        // Behind the owner name come type (2), class (2), TTL (4) and data length (2), ten bytes
        // in all.
        if (fields + 10 > query.size())
            return kPlainLimit;
        // An OPT record carries the sender's UDP payload size in its class field: 1232 is returned
        // as it is, 300 is raised to 512.
        if (readU16(query, fields) == kOptType)
            return std::max<std::size_t>(kPlainLimit, readU16(query, fields + 2));
        offset = fields + 10 + readU16(query, fields + 8);
    }
    return kPlainLimit;
}

// Keeps the header and question, sets the truncation bit and zeroes the other three counts to
// match the cut. Flags 0x8180 become 0x8380; id and rcode stay. Returns nothing unless there is
// exactly one complete question.
std::optional<Bytes> truncatedResponse(ByteView response) {
    constexpr std::uint16_t kTruncated = 0x0200;
    if (response.size() < kDnsHeaderLength || readU16(response, 4) != 1)
        return std::nullopt;
    DnsQuery scratch;
    Bytes name;
    const auto question = readName(response, kDnsHeaderLength, scratch, name);
    if (std::holds_alternative<DnsError>(question))
        return std::nullopt;
    const std::size_t end = std::get<NameRead>(question).end + 4;
    if (end > response.size())
        return std::nullopt;
    Bytes bytes(response.begin(), response.begin() + std::ptrdiff_t(end));
    writeU16(bytes, 2, std::uint16_t(readU16(response, 2) | kTruncated));
    writeU16(bytes, 6, 0);
    writeU16(bytes, 8, 0);
    writeU16(bytes, 10, 0);
    return bytes;
}

std::optional<Bytes> questionOf(ByteView message) {
    if (message.size() < kDnsHeaderLength || readU16(message, 4) != 1)
        return std::nullopt;
    DnsQuery scratch;
    Bytes question;
    const auto name = readName(message, kDnsHeaderLength, scratch, question);
    if (std::holds_alternative<DnsError>(name))
        return std::nullopt;
    const std::size_t end = std::get<NameRead>(name).end;
    if (message.size() - end < 4)
        return std::nullopt;
    // Length bytes are at most 63, below every letter, so the whole name can be folded byte by byte.
    for (std::uint8_t& c : question) {
        if (c >= 'A' && c <= 'Z')
            c = std::uint8_t(c - 'A' + 'a');
    }
    // Appended only after the folding, because these bytes may fall in the letter range: type 65
    // is the byte of 'A' and would turn into 97.
    question.insert(question.end(), message.begin() + std::ptrdiff_t(end),
                    message.begin() + std::ptrdiff_t(end + 4));
    return question;
}

} // namespace dataplane
