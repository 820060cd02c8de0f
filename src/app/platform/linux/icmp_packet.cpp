/*
 * Builds the echo request and matches received ICMP bytes against it. echoRequest fills a message
 * and completes it with checksum, which readRawPacket later uses to verify what comes in. The
 * readers check sizes before they look at fields, and give an unrelated verdict for input that is
 * too short or not about the echo in SentEcho. For an error, readRawPacket goes one layer deeper
 * and parses the packet quoted inside it.
 */
#include "platform/linux/icmp_packet.h"

#include <QtEndian>

namespace icmp_packet {
namespace {

constexpr int kPayloadSize = 56;
constexpr int kIcmpHeaderSize = 8;
constexpr int kMinimumIpHeaderSize = 20;
constexpr quint8 kProtocolIcmp = 1;

// Does no bounds check: the caller makes sure that two bytes exist from at onwards.
quint16 read16(QByteArrayView bytes, qsizetype at) {
    return qFromBigEndian<quint16>(bytes.data() + at);
}

quint32 read32(QByteArrayView bytes, qsizetype at) {
    return qFromBigEndian<quint32>(bytes.data() + at);
}

// The IP header's length when bytes start with a usable IPv4 header carrying ICMP, else 0.
qsizetype icmpOffset(QByteArrayView bytes) {
    if (bytes.size() < kMinimumIpHeaderSize)
        return 0;
    const quint8 versionAndLength = quint8(bytes[0]);
    // The low four bits count 32-bit words: 0x45 is version 4 with 5 * 4 = 20 bytes, and IP
    // options make it longer.
    const qsizetype headerSize = (versionAndLength & 0x0F) * 4;
    if (versionAndLength >> 4 != 4 || headerSize < kMinimumIpHeaderSize || bytes.size() < headerSize)
        return 0;
    if (quint8(bytes[9]) != kProtocolIcmp)
        return 0;
    return headerSize;
}

bool isErrorType(quint8 type) {
    return type == kDestinationUnreachable || type == kTimeExceeded || type == kParameterProblem;
}

} // namespace

QByteArray echoRequest(quint16 identifier, quint16 sequence) {
    QByteArray message(kIcmpHeaderSize + kPayloadSize, '\0');
    char* bytes = message.data();
    bytes[0] = char(kEchoRequest);
    qToBigEndian(identifier, bytes + 4);
    qToBigEndian(sequence, bytes + 6);
    for (int i = 0; i < kPayloadSize; ++i)
        bytes[kIcmpHeaderSize + i] = char(i);
    // Computed last, while its own field is still zero; a later change to the message would make
    // it stale.
    qToBigEndian(checksum(message), bytes + 2);
    return message;
}

quint16 checksum(QByteArrayView bytes) {
    quint32 sum = 0;
    qsizetype i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += read16(bytes, i);
    if (i < bytes.size())
        sum += quint32(quint8(bytes[i])) << 8;
    // Folding can carry again, hence the loop: 0x1FFFF becomes 0x10000, then 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

Verdict readDatagramMessage(QByteArrayView message, quint32 source, const SentEcho& echo) {
    if (message.size() < kIcmpHeaderSize)
        return {};
    const quint8 type = quint8(message[0]);
    if (type != kEchoReply || read16(message, 6) != echo.sequence || source != echo.address)
        return {};
    return {Verdict::reply, type, quint8(message[1])};
}

bool quotesSentEcho(QByteArrayView quoted, quint32 destination, const SentEcho& echo) {
    return quoted.size() >= kIcmpHeaderSize && quint8(quoted[0]) == kEchoRequest &&
           read16(quoted, 6) == echo.sequence && destination == echo.address;
}

Verdict readRawPacket(QByteArrayView packet, const SentEcho& echo) {
    const qsizetype offset = icmpOffset(packet);
    if (offset == 0 || packet.size() < offset + kIcmpHeaderSize)
        return {};
    const QByteArrayView message = packet.sliced(offset);
    if (checksum(message) != 0)
        return {};
    const quint8 type = quint8(message[0]);
    const quint8 code = quint8(message[1]);
    if (type == kEchoReply) {
        // Offset 12 is the IP source address, which for a reply is the probed host.
        const bool ours = read32(packet, 12) == echo.address && read16(message, 4) == echo.identifier &&
                          read16(message, 6) == echo.sequence;
        return ours ? Verdict{Verdict::reply, type, code} : Verdict{};
    }
    if (!isErrorType(type))
        return {};
    // An error quotes the IP header of the packet it is about and at least 8 bytes beyond it.
    const QByteArrayView quotedPacket = message.sliced(kIcmpHeaderSize);
    const qsizetype quotedOffset = icmpOffset(quotedPacket);
    if (quotedOffset == 0 || quotedPacket.size() < quotedOffset + kIcmpHeaderSize)
        return {};
    const QByteArrayView quoted = quotedPacket.sliced(quotedOffset);
    // The quoted packet is our own request, so the probed address is its destination, at offset
    // 16. The quote may end after 8 ICMP bytes, so its checksum is not tested.
    const bool ours = read32(quotedPacket, 16) == echo.address && quint8(quoted[0]) == kEchoRequest &&
                      read16(quoted, 4) == echo.identifier && read16(quoted, 6) == echo.sequence;
    return ours ? Verdict{Verdict::error, type, code} : Verdict{};
}

} // namespace icmp_packet
