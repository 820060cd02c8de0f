/*
 * Exercises two parts of the forwarding engine with Qt Test: the refusal of IPv6 packets and the
 * table that swaps DNS query ids. Small builders assemble a packet from a transport segment,
 * optional extension bytes and a fixed header; refuse() hands it to the engine, and the tests
 * compare the answer field by field. The refusal tests run from tables of rows, one set that must
 * be answered and one that must be met with silence. The DNS tests each build their own table and
 * pass the time in as an argument, so timeouts are checked without waiting.
 */
#include "dns_id_table.h"
#include "ipv6_refusal.h"

#include <QtTest>

#include <optional>

// The refusal of IPv6 and the id table of forwarded DNS queries, as pure functions of their input.
// Packets are written out byte by byte here, with checksums from a plain RFC 1071 loop that shares no
// code with the engine.
namespace {

using Bytes = dataplane::Bytes;

constexpr quint8 kTcp = 6;
constexpr quint8 kUdp = 17;
constexpr quint8 kIcmpv6 = 58;
constexpr quint8 kHopByHop = 0;
constexpr quint8 kFragment = 44;

const QByteArray kClient = QByteArray::fromHex("fd000000000000000000000000000001");
const QByteArray kServer = QByteArray::fromHex("20010db8000000000000000000000099");
const QByteArray kMulticast = QByteArray::fromHex("ff020000000000000000000000000001");
const QByteArray kUnspecified(16, '\0');

// Writes in network byte order over bytes that must already exist, which is why each builder first
// allocates its header filled with zeros.
void put16(QByteArray& bytes, qsizetype at, quint16 value) {
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value & 0xff);
}
// The casts to quint8 matter where char is signed: without them a byte such as 0xff would widen to
// a negative number and spoil the high half.
quint16 get16(const QByteArray& bytes, qsizetype at) {
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}
quint32 get32(const QByteArray& bytes, qsizetype at) {
    return (quint32(get16(bytes, at)) << 16) | get16(bytes, at + 2);
}

// Returns the checksum to store when the checksum field in the transport is still zero. Run over a
// transport that already carries a correct checksum it returns 0, and the tests use it that way to
// verify answers.
quint16 referenceChecksum(const QByteArray& source, const QByteArray& destination, quint8 nextHeader,
                          const QByteArray& transport) {
    // The pseudo-header is 32 bytes of addresses, a 32-bit transport length, three zero bytes and
    // the next header. That makes 40 bytes, an even number, so the 16-bit words of the transport
    // stay aligned.
    QByteArray pseudo = source + destination;
    pseudo += QByteArray(4, '\0');
    put16(pseudo, 32, quint16(transport.size() >> 16));
    put16(pseudo, 34, quint16(transport.size()));
    pseudo += QByteArray(3, '\0');
    pseudo += char(nextHeader);
    const QByteArray all = pseudo + transport;
    quint32 sum = 0;
    // An odd last byte counts as the high half of a word whose low half is zero. The UDP datagram
    // carrying "query" has 8 + 5 = 13 bytes and takes this path.
    for (qsizetype i = 0; i < all.size(); i += 2)
        sum += (quint32(quint8(all[i])) << 8) | (i + 1 < all.size() ? quint8(all[i + 1]) : 0);
    // Carries above 16 bits are added back in until none remain: 0x1fffe becomes 0xfffe + 1 =
    // 0xffff.
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// extension: bytes between the header and the transport, whose first byte is the transport's type.
QByteArray ipv6Packet(const QByteArray& source, const QByteArray& destination, quint8 nextHeader,
                      QByteArray transport, int checksumAt, const QByteArray& extension = {},
                      quint8 firstHeader = 0) {
    // A negative checksumAt leaves the transport as given, for rows that need a missing checksum
    // or a protocol without one. The checksum covers the transport's own type, not that of an
    // extension header in front of it.
    if (checksumAt >= 0)
        put16(transport, checksumAt, referenceChecksum(source, destination, nextHeader, transport));
    QByteArray packet(8, '\0');
    packet[0] = char(0x60);
    // The payload length counts the extension bytes too, but not the 40-byte header.
    put16(packet, 4, quint16(extension.size() + transport.size()));
    // With an extension present, the fixed header names the extension's type and the extension's
    // first byte names the transport. Without one, firstHeader is ignored.
    packet[6] = char(extension.isEmpty() ? nextHeader : firstHeader);
    packet[7] = char(64);
    return packet + source + destination + extension + transport;
}

// Goes from port 40000 to 443, so a reset must show the two ports swapped. The checksum at offset
// 16 stays zero for ipv6Packet to fill in.
QByteArray tcpSegment(quint8 flags, quint32 sequence, quint32 acknowledgement, const QByteArray& data = {}) {
    QByteArray segment(20, '\0');
    put16(segment, 0, 40000);
    put16(segment, 2, 443);
    put16(segment, 4, quint16(sequence >> 16));
    put16(segment, 6, quint16(sequence));
    put16(segment, 8, quint16(acknowledgement >> 16));
    put16(segment, 10, quint16(acknowledgement));
    // The header length sits in the upper four bits, counted in 32-bit words: 5 words are 20
    // bytes, so there are no options.
    segment[12] = char(5 << 4);
    segment[13] = char(flags);
    put16(segment, 14, 64240);
    return segment + data;
}

QByteArray udpDatagram(const QByteArray& data) {
    QByteArray datagram(8, '\0');
    put16(datagram, 0, 50000);
    put16(datagram, 2, 53);
    put16(datagram, 4, quint16(8 + data.size()));
    return datagram + data;
}

QByteArray icmpv6Message(quint8 type, quint8 code) {
    QByteArray message(8, '\0');
    message[0] = char(type);
    message[1] = char(code);
    return message + QByteArray("ping");
}

QByteArray hopByHopTo(quint8 next) {
    QByteArray extension(8, '\0'); // Pad1/PadN only: length 0 means 8 bytes
    extension[0] = char(next);
    extension[2] = char(1); // PadN
    // Two bytes of option header plus four of padding fill the six bytes left after the
    // extension's first two.
    extension[3] = char(4);
    return extension;
}

// The engine gets a view of the packet's own bytes, while its answer is copied into a QByteArray
// so that the tests can slice and compare it. An empty result means the engine stays silent.
std::optional<QByteArray> refuse(const QByteArray& packet) {
    const auto answer = forwarding::refuseIpv6Packet(
        {reinterpret_cast<const std::uint8_t*>(packet.constData()), std::size_t(packet.size())});
    if (!answer)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(answer->data()), qsizetype(answer->size()));
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the rows for the slot of
// the same name without that ending, which then runs once per row, so the two names must be kept
// in step.
class DatagramTablesTest : public QObject {
    Q_OBJECT

private slots:
    void answersWithResetOrUnreachable_data();
    void answersWithResetOrUnreachable();
    void staysSilent_data();
    void staysSilent();
    void quotesNoMoreThanTheMinimumMtu();

    void dnsIdsComeBackToTheApplication();
    void dnsIdsAreForgottenAfterTheTimeout();
    void fullDnsTableRefusesUntilQueriesExpire();
};

// The kind of answer a row expects: a RST+ACK, a bare RST, or an ICMPv6 destination unreachable
// with code 4 (port) or code 1 (prohibited).
enum class Expect { ResetAck, ResetAtAcknowledgement, PortUnreachable, Prohibited };
Q_DECLARE_METATYPE(Expect)

void DatagramTablesTest::answersWithResetOrUnreachable_data() {
    QTest::addColumn<QByteArray>("packet");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<quint32>("acknowledgement"); // of a RST+ACK, or the sequence of a bare RST

    QTest::newRow("SYN") << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x02, 1000, 0), 16)
                         << Expect::ResetAck << quint32(1001);
    // SYN and FIN each take one sequence number and "abc" takes three, so the acknowledgement is
    // the sequence plus 5. Starting at 0xfffffffe it wraps round to 3.
    QTest::newRow("SYN with data and FIN")
        << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x03, 0xfffffffe, 0, "abc"), 16) << Expect::ResetAck
        << quint32(0xfffffffeu + 5);
    // When the segment carries an ACK, the reset takes its sequence number from the
    // acknowledgement, here 777, so that the sender accepts it.
    QTest::newRow("ACK of a connection the engine never had")
        << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x10, 5, 777), 16) << Expect::ResetAtAcknowledgement
        << quint32(777);
    QTest::newRow("SYN behind a hop-by-hop header")
        << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x02, 1, 0), 16, hopByHopTo(kTcp), kHopByHop)
        << Expect::ResetAck << quint32(2);
    QTest::newRow("UDP") << ipv6Packet(kClient, kServer, kUdp, udpDatagram("query"), 6)
                         << Expect::PortUnreachable << quint32(0);
    QTest::newRow("echo request") << ipv6Packet(kClient, kServer, kIcmpv6, icmpv6Message(128, 0), 2)
                                  << Expect::Prohibited << quint32(0);
    QTest::newRow("transport the engine cannot read (ESP)")
        << ipv6Packet(kClient, kServer, 50, QByteArray(16, 'e'), -1) << Expect::Prohibited << quint32(0);
}

void DatagramTablesTest::answersWithResetOrUnreachable() {
    QFETCH(QByteArray, packet);
    QFETCH(Expect, expect);
    QFETCH(quint32, acknowledgement);

    const std::optional<QByteArray> answer = refuse(packet);
    QVERIFY(answer);
    QCOMPARE(quint8((*answer)[0]) >> 4, 6);
    QCOMPARE(qsizetype(get16(*answer, 4)), answer->size() - 40);
    QCOMPARE(answer->mid(8, 16), kServer); // from the address the application tried
    QCOMPARE(answer->mid(24, 16), kClient);
    const QByteArray transport = answer->mid(40);
    const quint8 nextHeader = quint8((*answer)[6]);
    // Zero shows that the checksum inside the answer fits the swapped addresses.
    QCOMPARE(referenceChecksum(kServer, kClient, nextHeader, transport), quint16(0));

    if (expect == Expect::ResetAck || expect == Expect::ResetAtAcknowledgement) {
        QCOMPARE(nextHeader, kTcp);
        QCOMPARE(transport.size(), 20);
        QCOMPARE(get16(transport, 0), quint16(443));
        QCOMPARE(get16(transport, 2), quint16(40000));
        if (expect == Expect::ResetAck) {
            QCOMPARE(quint8(transport[13]), quint8(0x14));
            QCOMPARE(get32(transport, 4), quint32(0));
            QCOMPARE(get32(transport, 8), acknowledgement);
        } else {
            QCOMPARE(quint8(transport[13]), quint8(0x04));
            QCOMPARE(get32(transport, 4), acknowledgement);
        }
        return;
    }
    QCOMPARE(nextHeader, kIcmpv6);
    QCOMPARE(quint8(transport[0]), quint8(1));
    QCOMPARE(quint8(transport[1]), quint8(expect == Expect::PortUnreachable ? 4 : 1));
    QCOMPARE(transport.mid(8), packet); // the whole offending packet, since it is small
}

void DatagramTablesTest::staysSilent_data() {
    QTest::addColumn<QByteArray>("packet");

    const QByteArray syn = ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x02, 1, 0), 16);
    QByteArray badChecksum = syn;
    // Flips bits in the high byte of the TCP checksum, at offset 16 behind the 40-byte header; the
    // XOR with a non-zero value guarantees a change.
    badChecksum[40 + 16] = char(badChecksum[40 + 16] ^ 0x55);
    QByteArray lengthPastTheEnd = syn;
    put16(lengthPastTheEnd, 4, 200);
    QByteArray jumbogram = syn;
    put16(jumbogram, 4, 0);
    QByteArray notIpv6 = syn;
    notIpv6[0] = char(0x45);
    QByteArray extensionPastTheEnd = hopByHopTo(kTcp);
    // The length counts units of 8 bytes beyond the first 8, so 20 claims 168 bytes where only 28
    // follow the fixed header.
    extensionPastTheEnd[1] = char(20);
    QByteArray laterFragment(8, '\0');
    laterFragment[0] = char(kUdp);
    // The fragment offset fills the upper 13 bits in units of 8 bytes: 185 stands for byte 1480.
    // Such a fragment holds no transport header, so its first bytes must not be read as ports.
    put16(laterFragment, 2, 185 << 3);

    // Resets and ICMPv6 errors must not be answered in kind, or two hosts could keep replying to
    // each other.
    QTest::newRow("RST") << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x04, 1, 0), 16);
    QTest::newRow("RST+ACK") << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x14, 1, 1), 16);
    QTest::newRow("ICMPv6 error") << ipv6Packet(kClient, kServer, kIcmpv6, icmpv6Message(1, 4), 2);
    QTest::newRow("packet too big") << ipv6Packet(kClient, kServer, kIcmpv6, icmpv6Message(2, 0), 2);
    QTest::newRow("neighbour solicitation")
        << ipv6Packet(kClient, kServer, kIcmpv6, icmpv6Message(135, 0), 2);
    QTest::newRow("router solicitation to all routers")
        << ipv6Packet(kClient, kMulticast, kIcmpv6, icmpv6Message(133, 0), 2);
    QTest::newRow("UDP to a multicast group")
        << ipv6Packet(kClient, kMulticast, kUdp, udpDatagram("mdns"), 6);
    QTest::newRow("SYN from the unspecified address")
        << ipv6Packet(kUnspecified, kServer, kTcp, tcpSegment(0x02, 1, 0), 16);
    QTest::newRow("TCP with a wrong checksum") << badChecksum;
    QTest::newRow("UDP without checksum") << ipv6Packet(kClient, kServer, kUdp, udpDatagram("x"), -1);
    QTest::newRow("payload length past the bytes") << lengthPastTheEnd;
    QTest::newRow("jumbogram length") << jumbogram;
    QTest::newRow("IPv4 version") << notIpv6;
    QTest::newRow("shorter than a header") << syn.left(39);
    // Twelve bytes end before the flags at offset 13.
    QTest::newRow("TCP header cut short") << ipv6Packet(kClient, kServer, kTcp, QByteArray(12, '\0'), -1);
    QTest::newRow("extension header past the end")
        << ipv6Packet(kClient, kServer, kTcp, tcpSegment(0x02, 1, 0), 16, extensionPastTheEnd, kHopByHop);
    QTest::newRow("later fragment") << ipv6Packet(kClient, kServer, kUdp, udpDatagram("tail"), -1,
                                                  laterFragment, kFragment);
    QTest::newRow("no next header") << ipv6Packet(kClient, kServer, 59, QByteArray(8, '\0'), -1);
    QTest::newRow("empty") << QByteArray();
}

void DatagramTablesTest::staysSilent() {
    QFETCH(QByteArray, packet);
    QVERIFY(!refuse(packet));
}

void DatagramTablesTest::quotesNoMoreThanTheMinimumMtu() {
    // The packet is 40 + 8 + 1800 = 1848 bytes, too large to be quoted whole.
    const QByteArray packet = ipv6Packet(kClient, kServer, kUdp, udpDatagram(QByteArray(1800, 'q')), 6);
    const std::optional<QByteArray> answer = refuse(packet);
    QVERIFY(answer);
    QCOMPARE(answer->size(), 1280);
    // After 40 bytes of IPv6 header and 8 of ICMPv6, 1232 bytes remain for the quote, which must
    // be the start of the packet.
    QCOMPARE(answer->mid(48), packet.left(1280 - 48));
    QCOMPARE(referenceChecksum(kServer, kClient, kIcmpv6, answer->mid(40)), quint16(0));
}

void DatagramTablesTest::dnsIdsComeBackToTheApplication() {
    using forwarding::DnsIdTable;
    const auto start = DnsIdTable::Clock::time_point{} + std::chrono::hours(1);
    DnsIdTable table(2048, std::chrono::seconds(5), 7);
    const dataplane::Endpoint resolver{dataplane::makeIpv4(192, 168, 1, 1), 53};
    QSet<quint16> given;
    QList<quint16> ids;
    // Two applications with the same id must not be confused: every query gets its own.
    for (quint16 port = 1; port <= 1000; ++port) {
        const auto id =
            table.add({{dataplane::makeIpv4(10, 0, 0, 1), port}, resolver, 0x1234, 512, {}}, start);
        QVERIFY(id);
        given.insert(*id);
        ids.append(*id);
    }
    QCOMPARE(given.size(), 1000);
    QCOMPARE(table.size(), std::size_t(1000));

    // Four seconds is still inside the five-second timeout. Ports start at 1, so index 41 belongs
    // to port 42.
    const auto query = table.take(ids[41], start + std::chrono::seconds(4));
    QVERIFY(query);
    QCOMPARE(query->application.port, quint16(42));
    QCOMPARE(query->askedServer, resolver);
    QCOMPARE(query->applicationId, quint16(0x1234));
    QVERIFY(!table.take(ids[41], start + std::chrono::seconds(4))); // a second reply finds nothing
    quint16 unknown = 0;
    // Finds the smallest id not handed out; it must end, as only 1000 of 65536 values are taken.
    while (given.contains(unknown))
        ++unknown;
    QVERIFY(!table.take(unknown, start));
}

void DatagramTablesTest::dnsIdsAreForgottenAfterTheTimeout() {
    using forwarding::DnsIdTable;
    const auto start = DnsIdTable::Clock::time_point{} + std::chrono::hours(1);
    DnsIdTable table(16, std::chrono::seconds(5), 11);
    const auto id = table.add({{dataplane::makeIpv4(10, 0, 0, 1), 5000}, {}, 1, 512, {}}, start);
    QVERIFY(id);
    // The deadline itself already counts as expired: a reply at exactly five seconds finds
    // nothing, and the entry is gone afterwards.
    QVERIFY(!table.take(*id, start + std::chrono::seconds(5)));
    QCOMPARE(table.size(), std::size_t(0));
}

void DatagramTablesTest::fullDnsTableRefusesUntilQueriesExpire() {
    using forwarding::DnsIdTable;
    const auto start = DnsIdTable::Clock::time_point{} + std::chrono::hours(1);
    DnsIdTable table(8, std::chrono::seconds(5), 13);
    for (int i = 0; i < 8; ++i)
        QVERIFY(table.add({{dataplane::makeIpv4(10, 0, 0, 1), quint16(100 + i)}, {}, 1, 512, {}}, start));
    // One second in, the eight queries are still waiting, so a ninth gets no id.
    QVERIFY(!table.add({{dataplane::makeIpv4(10, 0, 0, 1), 999}, {}, 1, 512, {}},
                       start + std::chrono::seconds(1)));
    // Many quickly answered queries keep the table, and its queue of deadlines, small.
    for (int i = 0; i < 100000; ++i) {
        // At six seconds the first eight have expired and make room. The whole loop spans less
        // than 0.1 seconds, so none of its own queries reaches a deadline and take() alone has to
        // free their places.
        const auto now = start + std::chrono::seconds(6) + std::chrono::microseconds(i);
        const auto id = table.add({{dataplane::makeIpv4(10, 0, 0, 1), 999}, {}, 1, 512, {}}, now);
        QVERIFY(id);
        QVERIFY(table.take(*id, now));
    }
    QCOMPARE(table.size(), std::size_t(0));
}

// Runs the tests without a GUI application. The .moc file has to be included here because the
// Q_OBJECT class is defined in a source file, not a header.
QTEST_GUILESS_MAIN(DatagramTablesTest)
#include "datagram_tables_test.moc"
