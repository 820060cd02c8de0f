/*
 * Tests the parsing, checksumming, rewriting and building of IPv4 packets against bytes laid out
 * by the packet fixture. Input packets come from the fixture, pass through one library function,
 * and the result is judged by the fixture's reference checksums, by parsing it again or by
 * comparing it byte for byte with a recomputed copy. Damaged packets are made by patching or
 * cutting a good one, so fixed byte offsets in the tests assume a 20-byte IPv4 header unless
 * options are set. Random inputs come from fixed seeds, so a failing run can be repeated.
 */
#include "packet_fixture.h"

#include "internet_checksum.h"
#include "ipv4_packet.h"
#include "packet_builder.h"
#include "packet_rewrite.h"

#include <QtTest>

#include <random>

using namespace dataplane;
using namespace packet_fixture;

// Lets PacketError be a column type in the data tables, where QTest stores values as QVariant. The
// macro has to stand outside any namespace and ahead of the first use of the type in addColumn or
// QFETCH.
Q_DECLARE_METATYPE(dataplane::PacketError)

namespace {

// These repeat the default addresses of Ipv4Fields; the tests that compare parsed addresses with
// them break if the two drift apart.
const Ipv4Address kApplication = makeIpv4(10, 0, 0, 1);
const Ipv4Address kServer = makeIpv4(93, 184, 216, 34);

std::optional<PacketError> errorOf(const std::variant<Ipv4Packet, PacketError>& parsed) {
    if (const auto* error = std::get_if<PacketError>(&parsed))
        return *error;
    return std::nullopt;
}

// QVERIFY cannot be used here, because it leaves the function with a plain return and this one
// returns a value, so a bad fixture packet ends the run through qFatal. The header and payload of
// the result are views into bytes, so the array has to stay alive for as long as they are read.
Ipv4Packet mustParse(const QByteArray& bytes) {
    const auto parsed = parseIpv4Packet(view(bytes));
    if (const auto* error = std::get_if<PacketError>(&parsed))
        qFatal("fixture packet does not parse: %s", describe(*error));
    return std::get<Ipv4Packet>(parsed);
}

// A packet whose IPv4 total length claims `length` while the buffer holds what it holds.
QByteArray withTotalLength(QByteArray packet, quint16 length) {
    // The header checksum is left as it was and no longer fits. Parsing is expected to accept
    // that, since several rows pass such packets through mustParse.
    put16(packet, 2, length);
    return packet;
}

QByteArray withFirstByte(QByteArray packet, quint8 value) {
    // The byte holds the version in its high nibble and the header length in words in its low one;
    // the fixture's packets without options start with 0x45.
    packet[0] = char(value);
    return packet;
}

// By default a 40-byte packet with two 20-byte headers and no payload, from port 40000 to 443 with
// sequence number 1000. Many expected values below rest on these defaults.
QByteArray syn(const TcpFields& tcp = {}) {
    return tcpPacket({}, tcp);
}

QByteArray synWithOptions(const QByteArray& options) {
    TcpFields tcp;
    tcp.options = options;
    return syn(tcp);
}

} // namespace

// QTest finds the private slots through the meta-object and runs each test once per row of the
// slot with the same name plus _data. The names in QFETCH must match those given to addColumn.
class PacketTest : public QObject {
    Q_OBJECT

private slots:
    void readsIpv4Header() {
        Ipv4Fields ip;
        ip.options = QByteArray("\x01\x01\x01\x00", 4); // NOP NOP NOP EOL: IHL 6
        // The buffer holds 24 + 20 + 5 + 7 = 56 bytes, while the total length field says 49, so
        // the parser has to go by the field and not by the buffer.
        const QByteArray packet =
            tcpPacket(ip, tcpFields(tcp_flag::syn, 1000, 0, "hello")) + QByteArray("trailer");

        const Ipv4Packet parsed = mustParse(packet);
        QCOMPARE(parsed.source, kApplication);
        QCOMPARE(parsed.destination, kServer);
        QCOMPARE(parsed.protocol, ip_protocol::tcp);
        QCOMPARE(parsed.ttl, 64);
        QCOMPARE(parsed.identification, 0x1234);
        QCOMPARE(parsed.header.size(), 24u);
        QVERIFY(parsed.dontFragment);
        QVERIFY(!parsed.fragment);
        // Bytes after the total length are not part of the packet.
        QCOMPARE(parsed.payload.size(), 20u + 5u);
    }

    void flagsFragments_data() {
        // Bit 0x4000 is "don't fragment", 0x2000 is "more fragments", and the low 13 bits are the
        // offset in units of 8 bytes, so 185 stands for byte 1480. Either more fragments or a
        // nonzero offset makes a packet a fragment.
        QTest::addColumn<quint16>("flagsAndOffset");
        QTest::addColumn<bool>("fragment");

        QTest::newRow("don't fragment") << quint16(0x4000) << false;
        QTest::newRow("no flags") << quint16(0x0000) << false;
        QTest::newRow("first fragment: more fragments") << quint16(0x2000) << true;
        QTest::newRow("middle fragment") << quint16(0x2000 | 185) << true;
        QTest::newRow("last fragment: offset only") << quint16(185) << true;
        QTest::newRow("largest offset") << quint16(0x1fff) << true;
    }
    void flagsFragments() {
        QFETCH(quint16, flagsAndOffset);
        QFETCH(bool, fragment);

        Ipv4Fields ip;
        ip.flagsAndOffset = flagsAndOffset;
        const QByteArray packet = tcpPacket(ip, {});
        QCOMPARE(mustParse(packet).fragment, fragment);
        // A fragment never reaches the transport views, the rewriting or the checksum checks.
        QCOMPARE(std::holds_alternative<TcpSegment>(parseTcpSegment(mustParse(packet))), !fragment);
        QByteArray copy = packet;
        QCOMPARE(rewriteEndpoints(mutableView(copy), {kServer, 1}, {kApplication, 2}), !fragment);
        // The fixture computed right checksums for the fragments too, so a false here comes from
        // the packet being a fragment and not from a bad sum.
        QCOMPARE(checksumsValid(view(packet)), !fragment);
    }

    void refusesMalformedIpv4_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<PacketError>("error");

        const QByteArray good = syn();
        QTest::newRow("empty") << QByteArray() << PacketError::Truncated;
        QTest::newRow("one byte") << QByteArray("\x45", 1) << PacketError::Truncated;
        QTest::newRow("19 bytes") << good.left(19) << PacketError::Truncated;
        QTest::newRow("version 6") << withFirstByte(good, 0x65) << PacketError::NotIpv4;
        QTest::newRow("version 0") << withFirstByte(good, 0x05) << PacketError::NotIpv4;
        QTest::newRow("IHL 0") << withFirstByte(good, 0x40) << PacketError::BadHeaderLength;
        QTest::newRow("IHL 4") << withFirstByte(good, 0x44) << PacketError::BadHeaderLength;
        // IHL 15 asks for 60 bytes and the buffer has 40. The length itself is legal, so the error
        // is Truncated, where an IHL below 5 gives BadHeaderLength.
        QTest::newRow("IHL 15 past a short buffer")
            << withFirstByte(good.left(40), 0x4f) << PacketError::Truncated;
        QTest::newRow("total length below the header")
            << withTotalLength(good, 19) << PacketError::BadTotalLength;
        // IHL 6 makes the header 24 bytes, so a total length of 20 is too small here although it
        // would do for a header without options.
        QTest::newRow("total length below IHL 6")
            << withTotalLength(withFirstByte(good, 0x46), 20) << PacketError::BadTotalLength;
        QTest::newRow("total length one past the buffer")
            << withTotalLength(good, quint16(good.size() + 1)) << PacketError::BadTotalLength;
        QTest::newRow("total length 65535, buffer 40")
            << withTotalLength(good, 0xffff) << PacketError::BadTotalLength;
        // The header is complete, but its total length still says 40 with 20 bytes present. That
        // counts as a bad total length; Truncated is kept for a header that does not fit.
        QTest::newRow("buffer cut after the header") << good.left(20) << PacketError::BadTotalLength;
    }
    void refusesMalformedIpv4() {
        QFETCH(QByteArray, bytes);
        QFETCH(PacketError, error);
        // A copy of exactly the right size, so a read past it trips the address sanitizer.
        const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        QCOMPARE(errorOf(parseIpv4Packet(exact)), std::optional<PacketError>(error));
    }

    void readsTcpSegment_data() {
        QTest::addColumn<QByteArray>("packet");
        // An int and not a PacketError, so that -1 can stand for success; the expected error is
        // cast back before the comparison.
        QTest::addColumn<int>("error"); // -1: parses
        QTest::addColumn<int>("headerLength");
        QTest::addColumn<int>("payloadLength");

        // The length is given because the text contains zero bytes, at which a plain C string
        // would end. Twelve bytes of options make the TCP header 32 bytes long.
        const QByteArray options("\x02\x04\x05\xb4\x01\x03\x03\x07\x04\x02\x00\x00", 12);
        QTest::newRow("SYN with options") << synWithOptions(options) << -1 << 32 << 0;
        QTest::newRow("data") << syn(tcpFields(tcp_flag::psh | tcp_flag::ack, 1000, 0, QByteArray(1000, 'x')))
                              << -1 << 20 << 1000;
        // The total length has to shrink along with the buffer. Left at 40 it would fail in the
        // IPv4 parser, and mustParse would stop the run before the TCP parser saw the 19 bytes.
        QTest::newRow("19 bytes of TCP")
            << withTotalLength(syn().left(39), 39) << int(PacketError::Truncated) << 0 << 0;

        QByteArray offsetFour = syn();
        // Byte 32 is byte 12 of the TCP header, whose high nibble is the header length in words.
        // Four words are 16 bytes, less than the fixed 20.
        offsetFour[32] = char(4 << 4);
        QTest::newRow("data offset 4") << offsetFour << int(PacketError::BadHeaderLength) << 0 << 0;
        QByteArray offsetPastSegment = synWithOptions(options);
        // Fifteen words are 60 bytes, but the segment has 32.
        offsetPastSegment[32] = char(15 << 4);
        QTest::newRow("data offset 15 past the segment")
            << offsetPastSegment << int(PacketError::BadHeaderLength) << 0 << 0;
        QTest::newRow("UDP asked as TCP")
            << udpPacket({}, 1, 2, "x") << int(PacketError::WrongProtocol) << 0 << 0;
    }
    void readsTcpSegment() {
        QFETCH(QByteArray, packet);
        QFETCH(int, error);
        QFETCH(int, headerLength);
        QFETCH(int, payloadLength);

        const auto parsed = parseTcpSegment(mustParse(packet));
        if (error >= 0) {
            QCOMPARE(std::get<PacketError>(parsed), PacketError(error));
            return;
        }
        const TcpSegment& segment = std::get<TcpSegment>(parsed);
        QCOMPARE(segment.sourcePort, 40000);
        QCOMPARE(segment.destinationPort, 443);
        QCOMPARE(segment.sequence, 1000u);
        QCOMPARE(segment.headerLength, std::size_t(headerLength));
        QCOMPARE(segment.payload.size(), std::size_t(payloadLength));
    }

    void readsUdpDatagram_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("error"); // -1: parses
        QTest::addColumn<QByteArray>("payload");

        const QByteArray good = udpPacket({}, 5353, 53, "query");
        QTest::newRow("datagram") << good << -1 << QByteArray("query");
        QTest::newRow("empty payload") << udpPacket({}, 5353, 53, {}) << -1 << QByteArray();
        QByteArray shorterUdpLength = good;
        // Byte 24 is the UDP length field, 4 bytes into the UDP header. It counts the 8 header
        // bytes, so 8 + 3 leaves "que" of "query" as payload and the last two bytes are dropped.
        put16(shorterUdpLength, 24, 8 + 3);
        QTest::newRow("UDP length shorter than the IP payload")
            << shorterUdpLength << -1 << QByteArray("que");
        QByteArray udpLengthSeven = good;
        // One less than the UDP header itself.
        put16(udpLengthSeven, 24, 7);
        QTest::newRow("UDP length 7") << udpLengthSeven << int(PacketError::BadUdpLength) << QByteArray();
        QByteArray udpLengthPastPacket = good;
        // The IP payload is 8 + 5 = 13 bytes and the field claims 14.
        put16(udpLengthPastPacket, 24, quint16(8 + 5 + 1));
        QTest::newRow("UDP length past the IP payload")
            << udpLengthPastPacket << int(PacketError::BadUdpLength) << QByteArray();
        // 20 + 7 bytes: the IPv4 packet is consistent, but the 8-byte UDP header is not complete.
        QTest::newRow("7 bytes of UDP")
            << withTotalLength(good.left(27), 27) << int(PacketError::Truncated) << QByteArray();
    }
    void readsUdpDatagram() {
        QFETCH(QByteArray, packet);
        QFETCH(int, error);
        QFETCH(QByteArray, payload);

        const auto parsed = parseUdpDatagram(mustParse(packet));
        if (error >= 0) {
            QCOMPARE(std::get<PacketError>(parsed), PacketError(error));
            return;
        }
        const UdpDatagram& datagram = std::get<UdpDatagram>(parsed);
        QCOMPARE(datagram.sourcePort, 5353);
        QCOMPARE(datagram.destinationPort, 53);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(datagram.payload.data()),
                            qsizetype(datagram.payload.size())),
                 payload);
    }

    void readsIcmpMessage() {
        Ipv4Fields ip;
        ip.protocol = ip_protocol::icmp;
        // An 8-byte ICMP header and 4 bytes of data. The checksum, bytes 2 and 3, stays zero, so
        // this also shows that parsing does not depend on it.
        QByteArray echo("\x08\x00\x00\x00\x12\x34\x00\x07ping", 12);
        const auto parsed = parseIcmpMessage(mustParse(ipv4Packet(ip, echo)));
        const IcmpMessage& message = std::get<IcmpMessage>(parsed);
        QCOMPARE(message.type, icmp_type::echoRequest);
        QCOMPARE(message.identifier(), 0x1234);
        QCOMPARE(message.sequence(), 7);
        QCOMPARE(message.payload.size(), 4u);

        QCOMPARE(std::get<PacketError>(parseIcmpMessage(mustParse(ipv4Packet(ip, echo.left(7))))),
                 PacketError::Truncated);
    }

    // The library's checksum code against the reference loop, on sizes odd and even.
    void computesChecksumsLikeTheReference() {
        std::mt19937 random(1624);
        // Sizes run from 0 to 1499, so an empty input can occur too.
        for (int round = 0; round < 200; ++round) {
            QByteArray bytes(int(random() % 1500), '\0');
            for (char& c : bytes)
                c = char(random());
            // internetChecksum returns the complement that goes into a header field, while
            // referenceSum returns the folded sum itself, so the sum is inverted before comparing.
            QCOMPARE(internetChecksum(view(bytes)), quint16(~referenceSum(bytes) & 0xffff));
        }
        // RFC 1071's worked example.
        const QByteArray example("\x00\x01\xf2\x03\xf4\xf5\xf6\xf7", 8);
        // The words add up as 0x0001 + 0xf203 = 0xf204, then + 0xf4f5 = 0x1e6f9, folded to 0xe6fa,
        // then + 0xf6f7 = 0x1ddf1, folded to 0xddf2. The checksum is its complement, 0x220d.
        QCOMPARE(internetChecksum(view(example)), quint16(~0xddf2 & 0xffff));
    }

    // The NAT's rewrite updates checksums incrementally; over many random packets and rewrites the
    // result must equal a full recompute, and the reference must find it valid.
    void rewriteMatchesFullRecompute() {
        const unsigned seed = 20240611;
        std::mt19937 random(seed);
        auto endpoint = [&] { return Endpoint{{std::uint32_t(random())}, std::uint16_t(random())}; };
        for (int round = 0; round < 20000; ++round) {
            Ipv4Fields ip;
            ip.source = {std::uint32_t(random())};
            ip.destination = {std::uint32_t(random())};
            // None, 4 or 8 bytes of options, so the transport header does not always start at byte
            // 20.
            ip.options = QByteArray(int(random() % 3) * 4, '\x01');
            QByteArray payload(int(random() % 64), '\0');
            for (char& c : payload)
                c = char(random());
            const Endpoint from = endpoint();
            const Endpoint to = endpoint();
            const bool tcp = random() % 2 == 0;
            TcpFields segment = tcpFields(std::uint8_t(random()), std::uint32_t(random()), 0, payload);
            segment.sourcePort = from.port;
            segment.destinationPort = to.port;
            QByteArray packet = tcp ? tcpPacket(ip, segment) : udpPacket(ip, from.port, to.port, payload);
            // Checked before the rewrite, so that a failure further down cannot be blamed on the
            // fixture.
            QVERIFY(referenceChecksumsValid(packet));

            const Endpoint newSource = endpoint();
            const Endpoint newDestination = endpoint();
            QVERIFY(rewriteEndpoints(mutableView(packet), newSource, newDestination));
            QVERIFY2(referenceChecksumsValid(packet),
                     qPrintable(QStringLiteral("seed %1 round %2").arg(seed).arg(round)));
            QVERIFY(checksumsValid(view(packet)));
            QByteArray recomputed = packet;
            QVERIFY(recomputeChecksums(mutableView(recomputed)));
            // Demands identical bytes, which is stricter than both checksums being valid: 0x0000
            // and 0xffff both verify but would differ here. Hex makes the differing position
            // readable in the failure message.
            QCOMPARE(packet.toHex(), recomputed.toHex());

            const Ipv4Packet parsed = mustParse(packet);
            QCOMPARE(parsed.source, newSource.address);
            QCOMPARE(parsed.destination, newDestination.address);
            QCOMPARE(get16(packet, parsed.header.size()), newSource.port);
            QCOMPARE(get16(packet, parsed.header.size() + 2), newDestination.port);
            // Guards against a rewrite that touches the payload and then fixes the checksum to
            // match.
            QCOMPARE(packet.right(payload.size()), payload);
        }
    }

    // Zero in a UDP checksum field means "none": a datagram sent without one keeps none, and a sum
    // that comes out as zero goes out as all ones.
    void rewriteRespectsUdpZeroChecksum() {
        const Endpoint nat{makeIpv4(10, 0, 0, 2), 1024};
        QByteArray without = udpPacket({}, 5000, 53, "abc");
        // Byte 26 is the UDP checksum field: 20 bytes of IPv4 header plus 6.
        put16(without, 26, 0);
        QVERIFY(rewriteEndpoints(mutableView(without), nat, {kServer, 53}));
        QCOMPARE(get16(without, 26), 0);
        QVERIFY(referenceChecksumsValid(without));

        // Search a rewrite whose checksum is zero by a full computation.
        const QByteArray original = udpPacket({}, 5000, 53, "abc");
        // The destination port is one 16-bit word of the sum. Running it through 1 to 65535 shifts
        // the sum by every possible remainder modulo 65535 once, so one port must bring it to
        // 0xffff. The counter is wider than 16 bits because a quint16 would wrap from 65535 to 0
        // and never end the loop.
        for (quint32 port = 1; port <= 0xffff; ++port) {
            QByteArray rewritten = original;
            QVERIFY(rewriteEndpoints(mutableView(rewritten), nat, {kServer, quint16(port)}));
            // The field is cleared so that the reference sums the datagram as a full computation
            // would, independent of what the rewrite stored there.
            put16(rewritten, 26, 0);
            const QByteArray transport = coveredTransport(rewritten);
            const quint32 sum =
                referenceSum(transport, referenceSum(pseudoHeader(rewritten, 17, quint16(transport.size()))));
            // The checksum is the complement of the sum, so 0xffff is the sum whose checksum comes
            // out as zero.
            if (sum != 0xffff)
                continue;
            // Starts from the original again, because the checksum in the other copy has been
            // cleared.
            QByteArray incremental = original;
            QVERIFY(rewriteEndpoints(mutableView(incremental), nat, {kServer, quint16(port)}));
            QCOMPARE(get16(incremental, 26), 0xffff);
            QVERIFY(referenceChecksumsValid(incremental));
            return;
        }
        // Without this the test would pass without having checked the zero case.
        QFAIL("no port gives a zero checksum for this datagram");
    }

    // A packet the kernel hands over with segmentation offload carries only the pseudo-header's sum
    // (with the whole packet's length), left for the card to finish on every segment it cuts. After
    // a partial rewrite, each segment cut and finished the way the kernel does it must match a full
    // recompute, and so must the uncut packet finished at once.
    void partialRewriteFinishesLikeAFullRecompute_data() {
        QTest::addColumn<int>("payloadSize");
        QTest::addColumn<int>("segmentSize");
        QTest::addColumn<int>("optionWords"); // IPv4 options, 4 bytes each

        // With no payload the cutting loop does not run and the expected number of cuts is 0; the
        // row still covers the uncut packet.
        QTest::newRow("no payload") << 0 << 1360 << 0;
        QTest::newRow("one segment, odd length") << 1001 << 1360 << 0;
        // 65495 + 20 + 20 = 65535, the largest total length the 16-bit field can hold. It is cut
        // into 48 full segments and a last one of 215 bytes.
        QTest::newRow("64 KiB in 1360-byte segments") << 65495 << 1360 << 0;
        QTest::newRow("uneven last segment") << 10000 << 1448 << 0;
        QTest::newRow("odd segment size") << 9999 << 1333 << 0;
        QTest::newRow("IPv4 options") << 20000 << 1360 << 2;
    }

    void partialRewriteFinishesLikeAFullRecompute() {
        QFETCH(int, payloadSize);
        QFETCH(int, segmentSize);
        QFETCH(int, optionWords);

        // The seed follows from the row, so a row has the same payload on every run and does not
        // depend on the rows before it.
        std::mt19937 random(std::uint32_t(payloadSize * 31 + segmentSize));
        Ipv4Fields ip;
        ip.options = QByteArray(optionWords * 4, '\x01');
        QByteArray payload(payloadSize, '\0');
        for (char& c : payload)
            c = char(random());
        TcpFields fields = tcpFields(tcp_flag::ack | tcp_flag::psh, 77777, 4242, payload);
        QByteArray packet = tcpPacket(ip, fields);
        const qsizetype tcpStart = headerLengthOf(packet);
        const qsizetype field = tcpStart + 16;
        // The partial value is the folded sum as it is, not its complement; inverting happens when
        // the checksum is finished over the segment's bytes.
        const auto pseudoSum = [](const QByteArray& bytes) {
            const quint16 length = quint16(bytes.size() - headerLengthOf(bytes));
            return quint16(referenceSum(pseudoHeader(bytes, 6, length)));
        };
        // Replaces the finished checksum from tcpPacket, turning the packet into one that still
        // waits for its checksum.
        put16(packet, field, pseudoSum(packet));

        const Endpoint newSource{makeIpv4(198, 18, 0, 1), 40001};
        const Endpoint newDestination{makeIpv4(10, 0, 0, 9), 8443};
        // In this mode the field covers addresses but no ports. The ports lie in the segment and
        // are added when the sum is finished, so a rewrite that also adjusted the field for them
        // would count the change twice.
        QVERIFY(rewriteEndpoints(mutableView(packet), newSource, newDestination, TransportChecksum::partial));
        // Still partial, now for the new addresses.
        QCOMPARE(get16(packet, field), pseudoSum(packet));
        // Just the transport checksum is left open; the IPv4 header's own checksum has to be
        // complete after the rewrite.
        QCOMPARE(referenceSum(packet.left(tcpStart)), 0xffffu);

        QByteArray whole = packet;
        // The arguments are where summing starts and where the checksum field lies, counted from
        // that start: 16 bytes into the TCP header.
        QVERIFY(completePartialChecksum(mutableView(whole), std::size_t(tcpStart), 16));
        // A recompute of the finished packet must change nothing, including the choice between the
        // two forms of zero.
        QByteArray expected = whole;
        QVERIFY(recomputeChecksums(mutableView(expected)));
        QCOMPARE(whole.toHex(), expected.toHex());
        QVERIFY(referenceChecksumsValid(whole));

        const qsizetype tcpHeaderLength = 20;
        // Copied from the rewritten but unfinished packet, so each segment starts out with the new
        // endpoints and the partial sum for the whole length.
        const QByteArray headers = packet.left(tcpStart + tcpHeaderLength);
        const qsizetype payloadStart = headers.size();
        int cut = 0;
        for (qsizetype offset = 0; offset < payloadSize; offset += segmentSize, ++cut) {
            QByteArray segment = headers + packet.mid(payloadStart + offset, segmentSize);
            put16(segment, 2, quint16(segment.size()));
            // Each segment has its own total length and so needs a new header checksum; the old
            // one is cleared first because the sum covers the field.
            put16(segment, 10, 0);
            put16(segment, 10, quint16(~referenceSum(segment.left(tcpStart)) & 0xffff));
            // The sequence number moves on by the payload bytes already cut: with 1360-byte
            // segments the second one starts at 77777 + 1360 = 79137.
            put32(segment, tcpStart + 4, quint32(fields.sequence + offset));
            // The kernel's cut: the whole packet's length out of the partial sum, the segment's in.
            const quint16 oldLength = quint16(packet.size() - tcpStart);
            const quint16 newLength = quint16(segment.size() - tcpStart);
            // Adding the complement subtracts in one's complement. In the 64 KiB row the old TCP
            // length is 65515 and its complement 20; the first segment's length is 1380, so 1400
            // is added in all.
            quint32 sum = quint32(get16(packet, field)) + quint16(~oldLength) + newLength;
            // Three 16-bit values can add up to 0x1ffff, which folds to 0x10000 and still has a
            // carry, so the next line folds once more.
            sum = (sum & 0xffff) + (sum >> 16);
            put16(segment, field, quint16((sum & 0xffff) + (sum >> 16)));
            QVERIFY(completePartialChecksum(mutableView(segment), std::size_t(tcpStart), 16));
            QVERIFY2(referenceChecksumsValid(segment), qPrintable(QStringLiteral("segment %1").arg(cut)));
            QByteArray recomputed = segment;
            QVERIFY(recomputeChecksums(mutableView(recomputed)));
            QCOMPARE(segment.toHex(), recomputed.toHex());
        }
        // The expected count rounds up, so that a shorter last segment counts: 10000 bytes in
        // pieces of 1448 make 7.
        QCOMPARE(cut, (payloadSize + segmentSize - 1) / segmentSize);
    }

    void completePartialChecksumRefusesAFieldOutsideThePacket_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("fieldOffset");

        QTest::newRow("start beyond the end") << 61 << 0;
        // The packet has 60 bytes, so 20 + 40 points at the first byte after it. In the next row
        // the field starts at byte 59, the last one, and its second byte falls outside.
        QTest::newRow("field beyond the end") << 20 << 40;
        QTest::newRow("field's second byte beyond the end") << 20 << 39;
        QTest::newRow("huge offset") << 20 << 0x7fffffff;
    }

    void completePartialChecksumRefusesAFieldOutsideThePacket() {
        QFETCH(int, start);
        QFETCH(int, fieldOffset);
        const QByteArray original = tcpPacket({}, tcpFields(tcp_flag::ack, 1, 1, QByteArray(20, 'x')));
        QCOMPARE(original.size(), 60);
        QByteArray packet = original;
        QVERIFY(!completePartialChecksum(mutableView(packet), std::size_t(start), std::size_t(fieldOffset)));
        // A refusal must leave the packet as it was, with no half-written checksum.
        QCOMPARE(packet, original);
    }

    void rewriteLeavesOtherPacketsAlone_data() {
        QTest::addColumn<QByteArray>("packet");

        Ipv4Fields icmp;
        icmp.protocol = ip_protocol::icmp;
        // The checksum is right, since 0x0800 + 0xf7ff = 0xffff, so the refusal cannot come from a
        // damaged packet. ICMP has no ports to rewrite.
        QTest::newRow("ICMP") << ipv4Packet(icmp, QByteArray("\x08\x00\xf7\xff\x00\x00\x00\x00", 8));
        Ipv4Fields fragment;
        fragment.flagsAndOffset = 0x2000;
        QTest::newRow("fragment") << tcpPacket(fragment, {});
        // Ten bytes of TCP still contain both ports, but not the checksum field at byte 16, so the
        // rewrite has to refuse before it changes anything.
        QTest::newRow("truncated TCP") << withTotalLength(syn().left(30), 30);
        // The packet was 31 bytes long. Cutting it to 30 leaves 10 bytes after the IPv4 header,
        // while the UDP length still says 11.
        QTest::newRow("bad UDP length") << withTotalLength(udpPacket({}, 1, 2, "abc").left(30), 30);
        QTest::newRow("IPv6") << withFirstByte(syn(), 0x60);
        QTest::newRow("cut header") << syn().left(10);
    }
    void rewriteLeavesOtherPacketsAlone() {
        QFETCH(QByteArray, packet);
        QByteArray copy = packet;
        QVERIFY(!rewriteEndpoints(mutableView(copy), {kServer, 1}, {kApplication, 2}));
        QCOMPARE(copy, packet);
    }

    void checksumCheckSeesDamage_data() {
        QTest::addColumn<QByteArray>("packet");
        // Offsets into the whole packet: 10 is in the IPv4 header checksum, 13 in the source
        // address, 21 in the source port, and 41 and 29 are the second payload byte of the TCP and
        // the UDP packet.
        QTest::addColumn<int>("flippedByte");

        QTest::newRow("TCP header checksum") << syn() << 10;
        QTest::newRow("TCP address") << syn() << 13;
        QTest::newRow("TCP port") << syn() << 21;
        QTest::newRow("TCP payload") << syn(tcpFields(tcp_flag::ack, 1000, 0, "data")) << 41;
        QTest::newRow("UDP payload") << udpPacket({}, 1, 2, "data") << 29;
    }
    void checksumCheckSeesDamage() {
        QFETCH(QByteArray, packet);
        QFETCH(int, flippedByte);
        QVERIFY(checksumsValid(view(packet)));
        // Flipping one bit changes a 16-bit word by 1 or 256, which a one's-complement sum cannot
        // hide.
        packet[flippedByte] = char(packet[flippedByte] ^ 0x01);
        QVERIFY(!checksumsValid(view(packet)));
        // Recomputing makes the damaged bytes the new truth: it repairs the checksums, not the
        // flipped bit.
        QVERIFY(recomputeChecksums(mutableView(packet)));
        QVERIFY(referenceChecksumsValid(packet));
    }

    void resetsASyn_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<bool>("answered");
        QTest::addColumn<quint32>("sequence");
        QTest::addColumn<quint32>("acknowledgement");
        QTest::addColumn<quint8>("flags");

        const quint8 rstAck = tcp_flag::rst | tcp_flag::ack;
        QTest::newRow("SYN") << syn(tcpFields(tcp_flag::syn, 1000)) << true << 0u << 1001u << rstAck;
        // The acknowledgement covers what the SYN used up: 1000 + 1 for the SYN + 10 bytes of data
        // = 1011. A FIN counts as one more in the same way, which gives 1002 in the row after
        // this.
        QTest::newRow("SYN with data")
            << syn(tcpFields(tcp_flag::syn, 1000, 0, "0123456789")) << true << 0u << 1011u << rstAck;
        QTest::newRow("SYN+FIN") << syn(tcpFields(tcp_flag::syn | tcp_flag::fin, 1000)) << true << 0u << 1002u
                                 << rstAck;
        // Sequence numbers are counted modulo 2^32, so the one after 0xffffffff is 0.
        QTest::newRow("sequence wraps")
            << syn(tcpFields(tcp_flag::syn, 0xffffffff)) << true << 0u << 0u << rstAck;
        // The packet carries an acknowledgement, so the reset takes its sequence number from
        // there, 777, and has no ACK flag of its own.
        QTest::newRow("SYN+ACK: reset at its acknowledgement")
            << syn(tcpFields(tcp_flag::syn | tcp_flag::ack, 5, 777)) << true << 777u << 0u << tcp_flag::rst;
        // In this and the other rows that expect no answer, the last three values are fillers; the
        // test returns before it looks at them.
        QTest::newRow("plain ACK") << syn(tcpFields(tcp_flag::ack)) << false << 0u << 0u << quint8(0);
        QTest::newRow("SYN+RST") << syn(tcpFields(tcp_flag::syn | tcp_flag::rst)) << false << 0u << 0u
                                 << quint8(0);
        QTest::newRow("UDP") << udpPacket({}, 1, 2, "x") << false << 0u << 0u << quint8(0);
        Ipv4Fields fragment;
        fragment.flagsAndOffset = 0x2000;
        QTest::newRow("fragmented SYN") << tcpPacket(fragment, {}) << false << 0u << 0u << quint8(0);
        QTest::newRow("truncated SYN")
            << withTotalLength(syn().left(35), 35) << false << 0u << 0u << quint8(0);
    }
    void resetsASyn() {
        QFETCH(QByteArray, packet);
        QFETCH(bool, answered);
        QFETCH(quint32, sequence);
        QFETCH(quint32, acknowledgement);
        QFETCH(quint8, flags);

        const std::optional<Bytes> reset = buildResetForSyn(view(packet));
        QCOMPARE(reset.has_value(), answered);
        if (!answered)
            return;
        const QByteArray bytes = toQByteArray(*reset);
        QVERIFY(referenceChecksumsValid(bytes));
        const Ipv4Packet ip = mustParse(bytes);
        // The reset travels back to the sender, so addresses and ports are those of the SYN with
        // the two ends swapped.
        QCOMPARE(ip.source, kServer);
        QCOMPARE(ip.destination, kApplication);
        QVERIFY(!ip.fragment);
        const TcpSegment tcp = std::get<TcpSegment>(parseTcpSegment(ip));
        QCOMPARE(tcp.sourcePort, 443);
        QCOMPARE(tcp.destinationPort, 40000);
        QCOMPARE(tcp.sequence, sequence);
        QCOMPARE(tcp.acknowledgement, acknowledgement);
        QCOMPARE(tcp.flags, flags);
        QCOMPARE(tcp.payload.size(), 0u);
    }

    void buildsUdpPacket_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<bool>("built");

        QTest::newRow("DNS answer") << QByteArray("\x12\x34\x81\x80", 4) << true;
        QTest::newRow("empty") << QByteArray() << true;
        QTest::newRow("odd length") << QByteArray(333, 'u') << true;
        // 20 bytes of IPv4 header and 8 of UDP plus 65507 of payload make exactly 65535. One byte
        // more does not fit the 16-bit total length.
        QTest::newRow("largest that fits") << QByteArray(65535 - 28, 'u') << true;
        QTest::newRow("one byte too many") << QByteArray(65535 - 27, 'u') << false;
    }
    void buildsUdpPacket() {
        QFETCH(QByteArray, payload);
        QFETCH(bool, built);

        const Endpoint from{makeIpv4(198, 18, 0, 7), 53};
        const Endpoint to{kApplication, 51000};
        Bytes packet{0xde, 0xad}; // a buffer reused from an earlier packet: its contents are replaced
        QCOMPARE(buildUdpPacket(packet, from, to, view(payload)), built);
        if (!built) {
            // A refused build leaves the buffer empty, so the bytes of the earlier packet cannot
            // be sent by mistake.
            QVERIFY(packet.empty());
            return;
        }
        const QByteArray bytes = toQByteArray(packet);
        QVERIFY(referenceChecksumsValid(bytes));
        // The reference check accepts a zero UDP checksum as "none", so without this line a packet
        // built without any checksum would pass.
        QVERIFY(get16(bytes, 26) != 0);
        const Ipv4Packet ip = mustParse(bytes);
        QCOMPARE(ip.source, from.address);
        QCOMPARE(ip.destination, to.address);
        QVERIFY(!ip.fragment);
        const UdpDatagram udp = std::get<UdpDatagram>(parseUdpDatagram(ip));
        QCOMPARE(udp.sourcePort, from.port);
        QCOMPARE(udp.destinationPort, to.port);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(udp.payload.data()), qsizetype(udp.payload.size())),
                 payload);
    }
};

// The tests need no event loop and no application object, so this main creates none.
QTEST_APPLESS_MAIN(PacketTest)
#include "packet_test.moc"
