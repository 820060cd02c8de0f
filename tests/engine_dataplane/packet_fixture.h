/*
 * Builds IPv4 packets as plain byte arrays and judges their checksums without calling the
 * library's own checksum code. A packet grows from the inside out: a segment or datagram is laid
 * out with a zero checksum, ipv4Packet puts a checksummed header in front, and
 * withTransportChecksum fills in the transport field last, because for TCP and UDP that sum also
 * covers addresses from the IPv4 header. Checking sums the same bytes with the stored checksum in
 * place and expects 0xffff. The helpers index bytes without checking lengths, so they need packets
 * with complete headers.
 */
#pragma once

#include "ipv4_address.h"
#include "wire_bytes.h"

#include <QByteArray>
#include <QtGlobal>
#include <QtTest>

// Packets written out byte by byte for the data plane's tests, with checksums from a reference that
// shares no code with the library: the plain RFC 1071 loop.
// How QCOMPARE prints our values when they differ.
namespace dataplane {
// QCOMPARE finds these overloads by argument-dependent lookup, so they have to stand in the
// namespace of the types they print. It releases the returned text with delete[], hence the copy
// made by qstrdup.
inline char* toString(const Ipv4Address& address) {
    return qstrdup(formatAddress(address).c_str());
}
inline char* toString(const Endpoint& endpoint) {
    return qstrdup(formatEndpoint(endpoint).c_str());
}
} // namespace dataplane

namespace packet_fixture {

using dataplane::Ipv4Address;

inline dataplane::ByteView view(const QByteArray& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

// data() detaches an array that shares its bytes with a copy, so writing through this view leaves
// an earlier copy untouched; tests that compare against an original rely on that. The view must
// not outlive the array or a resize of it.
inline dataplane::MutableByteView mutableView(QByteArray& bytes) {
    return {reinterpret_cast<std::uint8_t*>(bytes.data()), std::size_t(bytes.size())};
}

inline QByteArray toQByteArray(const dataplane::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

inline void put16(QByteArray& bytes, qsizetype at, quint16 value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}

inline void put32(QByteArray& bytes, qsizetype at, quint32 value) {
    put16(bytes, at, quint16(value >> 16));
    put16(bytes, at + 2, quint16(value & 0xffff));
}

inline quint16 get16(const QByteArray& bytes, qsizetype at) {
    // Going through quint8 stops a byte of 0x80 or above from being sign-extended where char is
    // signed, which would set the upper bits of the result.
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

inline quint32 get32(const QByteArray& bytes, qsizetype at) {
    return (quint32(get16(bytes, at)) << 16) | get16(bytes, at + 2);
}

// Folded one's-complement sum of the bytes, odd byte padded.
inline quint32 referenceSum(const QByteArray& bytes, quint32 sum = 0) {
    // Folding after each word keeps the sum within 16 bits, so long input cannot overflow it. A
    // sum passed in continues an earlier block, which must have had an even length for the words
    // to line up.
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const quint32 high = quint8(bytes[i]);
        const quint32 low = i + 1 < bytes.size() ? quint8(bytes[i + 1]) : 0;
        sum += (high << 8) | low;
        sum = (sum & 0xffff) + (sum >> 16);
    }
    return sum;
}

// Always 12 bytes, an even length, so its sum can be passed on as the start value for the
// transport bytes.
inline QByteArray pseudoHeader(const QByteArray& packet, quint8 protocol, quint16 length) {
    QByteArray header = packet.mid(12, 8);
    header.append(char(0));
    header.append(char(protocol));
    header.append(char(length >> 8));
    header.append(char(length & 0xff));
    return header;
}

inline qsizetype headerLengthOf(const QByteArray& packet) {
    return (quint8(packet[0]) & 0x0f) * 4;
}

// The transport bytes a checksum covers: the UDP length or the rest of the packet.
inline QByteArray coveredTransport(const QByteArray& packet) {
    // Cutting at the IPv4 total length keeps trailing bytes in the buffer out of the sum.
    const QByteArray transport =
        packet.mid(headerLengthOf(packet), get16(packet, 2) - headerLengthOf(packet));
    if (quint8(packet[9]) == 17)
        return transport.left(get16(transport, 4));
    return transport;
}

// True when the IPv4 header and the TCP/UDP/ICMP checksums are all right by the reference.
inline bool referenceChecksumsValid(const QByteArray& packet) {
    if (referenceSum(packet.left(headerLengthOf(packet))) != 0xffff)
        return false;
    const quint8 protocol = quint8(packet[9]);
    const QByteArray transport = coveredTransport(packet);
    if (protocol == 1)
        return referenceSum(transport) == 0xffff;
    // A zero field means the sender computed no checksum, so there is nothing to verify.
    if (protocol == 17 && get16(transport, 6) == 0)
        return true;
    return referenceSum(transport, referenceSum(pseudoHeader(packet, protocol, quint16(transport.size())))) ==
           0xffff;
}

struct Ipv4Fields {
    Ipv4Address source = dataplane::makeIpv4(10, 0, 0, 1);
    Ipv4Address destination = dataplane::makeIpv4(93, 184, 216, 34);
    quint8 protocol = 6;
    quint16 flagsAndOffset = 0x4000;
    QByteArray options; // a multiple of 4 bytes
};

// An IPv4 packet around transport, with a right header checksum.
inline QByteArray ipv4Packet(const Ipv4Fields& fields, const QByteArray& transport) {
    QByteArray packet(20, '\0');
    // The low nibble counts the header in 32-bit words: 4 bytes of options give (20 + 4) / 4 = 6,
    // so the byte is 0x46. More than 40 bytes of options would spill into the version nibble.
    packet[0] = char(0x40 | ((20 + fields.options.size()) / 4));
    put16(packet, 2, quint16(20 + fields.options.size() + transport.size()));
    put16(packet, 4, 0x1234);
    put16(packet, 6, fields.flagsAndOffset);
    packet[8] = char(64);
    packet[9] = char(fields.protocol);
    put32(packet, 12, fields.source.value);
    put32(packet, 16, fields.destination.value);
    packet.append(fields.options);
    // Has to run while packet holds just the header and its checksum field is still zero; the
    // transport is joined on afterwards.
    put16(packet, 10, quint16(~referenceSum(packet) & 0xffff));
    return packet + transport;
}

struct TcpFields {
    quint8 flags = 0x02; // SYN
    quint32 sequence = 1000;
    quint32 acknowledgement = 0;
    QByteArray payload;
    QByteArray options; // a multiple of 4 bytes
    quint16 sourcePort = 40000;
    quint16 destinationPort = 443;
};

inline TcpFields tcpFields(quint8 flags, quint32 sequence = 1000, quint32 acknowledgement = 0,
                           const QByteArray& payload = {}) {
    TcpFields fields;
    fields.flags = flags;
    fields.sequence = sequence;
    fields.acknowledgement = acknowledgement;
    fields.payload = payload;
    return fields;
}

inline QByteArray tcpSegment(const TcpFields& fields) {
    QByteArray segment(20, '\0');
    put16(segment, 0, fields.sourcePort);
    put16(segment, 2, fields.destinationPort);
    put32(segment, 4, fields.sequence);
    put32(segment, 8, fields.acknowledgement);
    segment[12] = char(((20 + fields.options.size()) / 4) << 4);
    segment[13] = char(fields.flags);
    put16(segment, 14, 64240);
    return segment + fields.options + fields.payload;
}

inline QByteArray udpDatagram(quint16 sourcePort, quint16 destinationPort, const QByteArray& payload) {
    QByteArray datagram(8, '\0');
    put16(datagram, 0, sourcePort);
    put16(datagram, 2, destinationPort);
    put16(datagram, 4, quint16(8 + payload.size()));
    return datagram + payload;
}

// Sets the transport checksum of a whole packet by the reference.
inline QByteArray withTransportChecksum(QByteArray packet) {
    const qsizetype at = headerLengthOf(packet);
    const quint8 protocol = quint8(packet[9]);
    const qsizetype field = at + (protocol == 6 ? 16 : protocol == 17 ? 6 : 2);
    // The old value must not count towards the new sum.
    put16(packet, field, 0);
    const QByteArray transport = coveredTransport(packet);
    quint32 sum = referenceSum(transport);
    if (protocol != 1)
        sum =
            referenceSum(transport, referenceSum(pseudoHeader(packet, protocol, quint16(transport.size()))));
    quint16 checksum = quint16(~sum & 0xffff);
    // A computed zero would read as "no checksum", so UDP sends the other form of zero instead.
    if (protocol == 17 && checksum == 0)
        checksum = 0xffff;
    put16(packet, field, checksum);
    return packet;
}

inline QByteArray tcpPacket(const Ipv4Fields& ip, const TcpFields& tcp) {
    // The protocol set by the caller is overruled, since it must match the transport that follows.
    Ipv4Fields fields = ip;
    fields.protocol = 6;
    return withTransportChecksum(ipv4Packet(fields, tcpSegment(tcp)));
}

inline QByteArray udpPacket(const Ipv4Fields& ip, quint16 sourcePort, quint16 destinationPort,
                            const QByteArray& payload) {
    Ipv4Fields fields = ip;
    fields.protocol = 17;
    return withTransportChecksum(ipv4Packet(fields, udpDatagram(sourcePort, destinationPort, payload)));
}

} // namespace packet_fixture
