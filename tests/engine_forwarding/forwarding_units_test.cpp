// The data plane's TCP pieces that need no network: what the adapter reader makes of a packet (with
// and without the offload header), the NAT's rewriting both ways and its refusals, and the SOCKS5
// handshake fed in every split.
#include "adapter_offload.h"
#include "adapter_packet.h"
#include "socks5_handshake.h"
#include "tcp_nat.h"

#include "packet_fixture.h"
#include "packet_rewrite.h"

#include <QtTest>

using namespace dataplane;
using namespace packet_fixture;
using forwarding::Socks5Handshake;
using Status = Socks5Handshake::Step::Status;

// QTest::addColumn and QFETCH pass values through Qt's meta-type system, so the column types that
// Qt does not know are declared here. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(forwarding::OffloadHeader)
Q_DECLARE_METATYPE(forwarding::OffloadedPacket)

namespace {

const Ipv4Address kAdapter = makeIpv4(10, 0, 0, 1);
const Ipv4Address kPortal = makeIpv4(10, 0, 0, 2);
// The listener and the application share the adapter's address and differ only in port, so the
// source endpoint as a whole tells the NAT which direction a packet travels.
const Endpoint kListener{kAdapter, 34567};
const Endpoint kApplication{kAdapter, 40000};
const Endpoint kDestination{makeIpv4(93, 184, 216, 34), 443};

// Builds a segment with fixed numbers: the sequence is 1000, and the acknowledgement is 5000 when
// ACK is among the flags and 0 otherwise.
QByteArray tcpFrom(Endpoint source, Endpoint destination, quint8 flags, const QByteArray& payload = {}) {
    Ipv4Fields ip;
    ip.source = source.address;
    ip.destination = destination.address;
    TcpFields tcp = tcpFields(flags, 1000, flags & tcp_flag::ack ? 5000 : 0, payload);
    tcp.sourcePort = source.port;
    tcp.destinationPort = destination.port;
    return tcpPacket(ip, tcp);
}

// The ports are read at bytes 20 and 22, which holds only for an IPv4 header without options.
// Packets built by tcpFrom have that form.
Endpoint sourceOf(const QByteArray& packet) {
    return {{get32(packet, 12)}, get16(packet, 20)};
}
Endpoint destinationOf(const QByteArray& packet) {
    return {{get32(packet, 16)}, get16(packet, 22)};
}

// A NAT with its table and pool, recording what it writes into the adapter.
struct NatFixture {
    // The limit of 2 is what lets the "table full" row exhaust the table with just two
    // connections.
    NatTable table{NatLimits{2000, 2001, 2, std::chrono::seconds(120), std::chrono::seconds(5), 0}};
    FakeIpPool pool{16};
    QList<QByteArray> written;
    // The NAT holds on to the table and pool and its callback appends to written, so it is
    // declared last: members are built in this order and destroyed in reverse. The callback copies
    // the bytes, since the view it gets may point into the packet that feed drops on return.
    forwarding::TcpNat nat{table, pool, kListener, kPortal, [this](ByteView packet) {
                               written.append(QByteArray(reinterpret_cast<const char*>(packet.data()),
                                                         qsizetype(packet.size())));
                           }};

    // Takes its own copy of the packet, because the NAT writes into it. A packet that does not
    // classify as TCP fails the test here, but QVERIFY leaves only feed, not the test that called
    // it.
    void feed(QByteArray packet) {
        const forwarding::AdapterPacket parsed = forwarding::classifyAdapterPacket(view(packet));
        const auto* tcp = std::get_if<forwarding::TcpPacket>(&parsed);
        QVERIFY(tcp);
        // The view points into packet, which the NAT rewrites in place.
        nat.onPacket(mutableView(packet), *tcp);
    }
};

// The packet with its transport checksum field holding what the kernel leaves for the card: the
// folded pseudo-header sum, uncomplemented.
QByteArray withPartialChecksum(QByteArray packet) {
    // The header length is read from the packet, so the checksum field is found behind IPv4
    // options too. Every protocol but 6 is treated as UDP, so only TCP and UDP packets may be
    // passed in.
    const qsizetype start = headerLengthOf(packet);
    const quint8 protocol = quint8(packet[9]);
    const quint16 length = quint16(coveredTransport(packet).size());
    // The checksum sits 16 bytes into a TCP header and 6 bytes into a UDP header. The sum covers
    // only the pseudo-header; ports and payload are left for whoever completes it.
    put16(packet, start + (protocol == 6 ? 16 : 6),
          quint16(referenceSum(pseudoHeader(packet, protocol, length))));
    return packet;
}

constexpr std::uint8_t kNeedsChecksum = 1;
constexpr std::uint8_t kGsoTcpV4 = 1;
constexpr std::uint8_t kGsoTcpV6 = 4;
// The types are whole values, not bits: 5 contains the bits of both 4 and 1, so testing single
// bits would take UDP segments for TCP. Only 0x80 below is a flag that is combined with a type.
constexpr std::uint8_t kGsoUdpL4 = 5;
constexpr std::uint8_t kGsoEcn = 0x80;

QByteArray bytes(const Bytes& value) {
    return toQByteArray(value);
}

} // namespace

// QTest runs each private slot as a test and, where a slot of the same name ending in _data
// exists, once per row of its table. Every NAT test builds its own NatFixture, so no flow or
// mapping carries over between tests or rows.
class ForwardingUnitsTest : public QObject {
    Q_OBJECT

private slots:
    // The kind is the position within the variant, with 0 standing for a packet that is not passed
    // on. Reordering the alternatives of AdapterPacket therefore breaks these rows.
    void classifiesAdapterPackets_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<int>("kind"); // the AdapterPacket alternative

        Ipv4Fields ip;
        QTest::newRow("tcp") << tcpPacket(ip, tcpFields(tcp_flag::syn)) << 1;
        QTest::newRow("udp") << udpPacket(ip, 5353, 53, "query") << 2;
        Ipv4Fields icmp = ip;
        // Both ICMP rows use the same identifier and sequence number. They differ in the type
        // byte, 8 for a request and 0 for a reply, and in the payload; the zero checksum bytes are
        // filled in by withTransportChecksum.
        icmp.protocol = 1;
        QTest::newRow("icmp echo request")
            << withTransportChecksum(ipv4Packet(icmp, QByteArray::fromHex("0800000012340001") + "ping")) << 3;
        QTest::newRow("icmp echo reply is not relayed")
            << withTransportChecksum(ipv4Packet(icmp, QByteArray::fromHex("0000000012340001"))) << 0;
        // An IPv6 header is 40 bytes long and starts with version 6 in the high four bits, so 40
        // bytes beginning with 0x60 are the least that can pass. The next row has the right
        // version but only 20 bytes.
        QByteArray ipv6(40, '\0');
        ipv6[0] = char(0x60);
        QTest::newRow("ipv6") << ipv6 << 4;
        QTest::newRow("ipv6 shorter than its header") << QByteArray(20, '\x60') << 0;
        // The fragment offset stays zero, so the TCP header is present in full and the flag alone
        // has to get the packet refused.
        Ipv4Fields fragment = ip;
        fragment.flagsAndOffset = 0x2000; // more fragments
        QTest::newRow("first fragment") << tcpPacket(fragment, tcpFields(tcp_flag::syn)) << 0;
        Ipv4Fields gre = ip;
        gre.protocol = 47;
        QTest::newRow("other protocol") << ipv4Packet(gre, QByteArray(8, '\0')) << 0;
        // Thirty bytes hold the 20-byte IPv4 header and only 10 of the at least 20 bytes of TCP
        // header.
        QTest::newRow("truncated tcp") << tcpPacket(ip, tcpFields(tcp_flag::syn)).left(30) << 0;
        QTest::newRow("empty") << QByteArray() << 0;
        // The first byte, 0x45, reads as IPv4 with a 20-byte header, so the version check alone
        // does not catch this. The total length in bytes 2 and 3 is "ar", 0x6172 or 24946, against
        // the 26 bytes present.
        QTest::newRow("junk") << QByteArray("\x45garbage that is no packet", 26) << 0;
    }

    void classifiesAdapterPackets() {
        QFETCH(QByteArray, packet);
        QFETCH(int, kind);
        QCOMPARE(int(forwarding::classifyAdapterPacket(view(packet)).index()), kind);
    }

    // The kernel marks what it left undone in the header; the reader must pass IPv4 TCP on with its
    // checksum partial, finish any other partial checksum itself and drop what it cannot take apart.
    void sortsOffloadedPackets_data() {
        QTest::addColumn<forwarding::OffloadHeader>("header");
        QTest::addColumn<QByteArray>("packet");
        QTest::addColumn<forwarding::OffloadedPacket>("expected");

        using forwarding::OffloadedPacket;
        const QByteArray tcp = tcpFrom(kApplication, kDestination, tcp_flag::ack, QByteArray(3000, 'x'));
        const QByteArray partialTcp = withPartialChecksum(tcp);
        const QByteArray partialUdp = withPartialChecksum(udpPacket({}, 5353, 53, "query"));
        Ipv4Fields withOptions;
        // Eight one-byte no-operation options stretch the IPv4 header from 20 to 28 bytes. The
        // matching row gives 28 as the checksum start, so a reader that assumes 20 fails it.
        withOptions.options = QByteArray(8, '\x01');
        const QByteArray partialTcpWithOptions =
            withPartialChecksum(tcpPacket(withOptions, tcpFields(tcp_flag::ack, 1, 1, "data")));

        QTest::newRow("nothing left undone") << forwarding::OffloadHeader{} << tcp << OffloadedPacket::plain;
        // The values are flags, segment type, header length, segment size, checksum start and
        // checksum offset. Here the checksum field lies at 20 + 16 = 36, inside the TCP header.
        QTest::newRow("tcp, checksum partial") << forwarding::OffloadHeader{kNeedsChecksum, 0, 0, 0, 20, 16}
                                               << partialTcp << OffloadedPacket::partialTcp;
        QTest::newRow("tcp with IPv4 options, checksum partial")
            << forwarding::OffloadHeader{kNeedsChecksum, 0, 0, 0, 28, 16} << partialTcpWithOptions
            << OffloadedPacket::partialTcp;
        // The 40 bytes of headers are 20 for IPv4 and 20 for TCP. The 3000-byte payload would make
        // segments of 1360, 1360 and 280 bytes, but the reader has to leave it in one piece.
        QTest::newRow("tcp in segments")
            << forwarding::OffloadHeader{kNeedsChecksum, kGsoTcpV4, 40, 1360, 20, 16} << partialTcp
            << OffloadedPacket::partialTcp;
        QTest::newRow("tcp in segments with ECN")
            << forwarding::OffloadHeader{kNeedsChecksum, kGsoTcpV4 | kGsoEcn, 40, 1360, 20, 16} << partialTcp
            << OffloadedPacket::partialTcp;
        // The packet's own checksum is complete and valid, yet segments announced without a
        // partial checksum are refused.
        QTest::newRow("tcp in segments without a partial checksum")
            << forwarding::OffloadHeader{0, kGsoTcpV4, 40, 1360, 0, 0} << tcp << OffloadedPacket::drop;
        QTest::newRow("udp, checksum partial: finished here")
            << forwarding::OffloadHeader{kNeedsChecksum, 0, 0, 0, 20, 6} << partialUdp
            << OffloadedPacket::plain;
        // The checksum fields equal those of the row above, which is finished and passed on, so
        // the segment type alone causes the drop.
        QTest::newRow("udp in segments")
            << forwarding::OffloadHeader{kNeedsChecksum, kGsoUdpL4, 28, 500, 20, 6} << partialUdp
            << OffloadedPacket::drop;
        // The packet itself is IPv4 TCP that would be accepted with type 1. It shows that the type
        // in the header counts, not just what the packet looks like.
        QTest::newRow("tcp over IPv6 in segments")
            << forwarding::OffloadHeader{kNeedsChecksum, kGsoTcpV6, 60, 1340, 20, 16} << partialTcp
            << OffloadedPacket::drop;
        // The UDP packet is 20 + 8 + 5 = 33 bytes long, so a field at 20 + 4000 lies far outside
        // it and must not be written.
        QTest::newRow("checksum field past the end")
            << forwarding::OffloadHeader{kNeedsChecksum, 0, 0, 0, 20, 4000} << partialUdp
            << OffloadedPacket::drop;
        // Cut to 16 bits, 65535 + 6 would wrap round to 5 and seem to lie inside the packet, so
        // the bounds check needs a wider sum.
        QTest::newRow("checksum start past the end")
            << forwarding::OffloadHeader{kNeedsChecksum, 0, 0, 0, 0xffff, 6} << partialUdp
            << OffloadedPacket::drop;
    }

    void sortsOffloadedPackets() {
        QFETCH(forwarding::OffloadHeader, header);
        QFETCH(QByteArray, packet);
        QFETCH(forwarding::OffloadedPacket, expected);
        const QByteArray original = packet;
        QCOMPARE(forwarding::prepareOffloadedPacket(header, mutableView(packet)), expected);
        // A plain packet must leave with valid checksums, whether they were complete before or
        // finished by the call. For partialTcp and drop the bytes must be exactly those that came
        // in.
        if (expected == forwarding::OffloadedPacket::plain)
            QVERIFY(referenceChecksumsValid(packet));
        else
            QCOMPARE(packet, original);
    }

    // The header is read in the host's byte order, field by field as the kernel lays it out.
    void readsTheOffloadHeader() {
        // Copying the memory of native 16-bit values gives the right layout on any host: 1360 is
        // 0x0550 and is stored as 50 05 on a little-endian one. All four values differ, so two
        // swapped fields would show.
        const std::uint16_t fields[] = {40, 1360, 20, 16};
        QByteArray raw(2, '\0');
        raw[0] = char(kNeedsChecksum);
        raw[1] = char(kGsoTcpV4);
        raw.append(reinterpret_cast<const char*>(fields), sizeof fields);
        QCOMPARE(raw.size(), qsizetype(forwarding::kOffloadHeaderSize));
        const forwarding::OffloadHeader header = forwarding::readOffloadHeader(view(raw));
        QCOMPARE(header.flags, kNeedsChecksum);
        QCOMPARE(header.gsoType, kGsoTcpV4);
        QCOMPARE(header.headerLength, 40);
        QCOMPARE(header.segmentSize, 1360);
        QCOMPARE(header.checksumStart, 20);
        QCOMPARE(header.checksumOffset, 16);
    }

    // A super-packet's checksum stays partial through the NAT, now for the rewritten addresses, so
    // the kernel finishes each segment right.
    void natKeepsAPartialChecksumPartial() {
        NatFixture fixture;
        // Only a SYN opens a flow, so one goes first. Taking its output off the list also gives
        // the portal endpoint and leaves the list empty for the size check below.
        fixture.feed(tcpFrom(kApplication, kDestination, tcp_flag::syn));
        const Endpoint portal = sourceOf(fixture.written.takeFirst());
        // With 40 bytes of headers the packet is 60040 bytes long, close to the 65535 that the
        // IPv4 length field can hold.
        QByteArray data = withPartialChecksum(
            tcpFrom(kApplication, kDestination, tcp_flag::ack | tcp_flag::psh, QByteArray(60000, 'd')));
        // The NAT is called directly because feed does not pass a checksum mode, and this packet
        // has to be marked as partial.
        const auto parsed = forwarding::classifyAdapterPacket(view(data));
        fixture.nat.onPacket(mutableView(data), std::get<forwarding::TcpPacket>(parsed),
                             TransportChecksum::partial);
        QCOMPARE(fixture.written.size(), 1);
        QByteArray toListener = fixture.written.takeFirst();
        QCOMPARE(sourceOf(toListener), portal);
        QCOMPARE(destinationOf(toListener), kListener);
        // Computing the partial sum afresh from the rewritten addresses must change nothing. Ports
        // are not part of the pseudo-header, so the NAT may adjust the field for the addresses but
        // not for the ports.
        QCOMPARE(toListener, withPartialChecksum(toListener));
        // Completes the checksum as would be done for an unsegmented packet, so that the check
        // after it also covers the new ports and the payload.
        QVERIFY(completePartialChecksum(mutableView(toListener), 20, 16));
        QVERIFY(referenceChecksumsValid(toListener));
    }

    void natCarriesAConnectionToTheListenerAndBack() {
        NatFixture fixture;
        fixture.feed(tcpFrom(kApplication, kDestination, tcp_flag::syn));
        QCOMPARE(fixture.written.size(), 1);
        const QByteArray toListener = fixture.written.takeFirst();
        QCOMPARE(destinationOf(toListener), kListener);
        // The NAT picks the portal port, so the test reads it from the packet instead of assuming
        // one. The listener's answer must go to this endpoint, as it is what leads back to the
        // flow.
        const Endpoint portal = sourceOf(toListener);
        QCOMPARE(portal.address, kPortal);
        QVERIFY(referenceChecksumsValid(toListener));

        // The listener's SYN-ACK goes back as if from the destination.
        fixture.feed(tcpFrom(kListener, portal, tcp_flag::syn | tcp_flag::ack));
        QCOMPARE(fixture.written.size(), 1);
        const QByteArray toApplication = fixture.written.takeFirst();
        // The application has to see the endpoint it connected to; its TCP stack would not match
        // an answer from the listener's own address and port to the connection.
        QCOMPARE(sourceOf(toApplication), kDestination);
        QCOMPARE(destinationOf(toApplication), kApplication);
        QVERIFY(referenceChecksumsValid(toApplication));

        // Data on the open flow keeps its port.
        fixture.feed(tcpFrom(kApplication, kDestination, tcp_flag::ack | tcp_flag::psh, "hello"));
        QCOMPARE(fixture.written.size(), 1);
        QCOMPARE(sourceOf(fixture.written.first()), portal);
        QVERIFY(referenceChecksumsValid(fixture.written.first()));
        QCOMPARE(fixture.written.first().right(5), QByteArray("hello"));
    }

    void natDropsWhatBelongsToNoConnection_data() {
        QTest::addColumn<QByteArray>("packet");
        QTest::newRow("data without a SYN before")
            << tcpFrom(kApplication, kDestination, tcp_flag::ack | tcp_flag::psh, "late");
        // A reset gets no reset in return, unlike the refused SYNs in natRefusesWithAReset.
        QTest::newRow("RST without a connection") << tcpFrom(kApplication, kDestination, tcp_flag::rst);
        // The fixture is new and has no flows, so no port of the portal leads anywhere yet.
        QTest::newRow("listener to an unknown port") << tcpFrom(kListener, {kPortal, 2000}, tcp_flag::ack);
        QTest::newRow("listener to another address than the portal")
            << tcpFrom(kListener, {makeIpv4(10, 0, 0, 9), 2000}, tcp_flag::ack);
    }

    void natDropsWhatBelongsToNoConnection() {
        QFETCH(QByteArray, packet);
        NatFixture fixture;
        fixture.feed(packet);
        // Nothing written means both that the packet was not forwarded and that no reset was sent
        // for it.
        QCOMPARE(fixture.written.size(), 0);
    }

    void natRefusesWithAReset_data() {
        QTest::addColumn<int>("connectionsBefore");
        QTest::addColumn<quint32>("destination");
        // The fixture's pool has handed out no address at this point, so there is no name behind
        // this one. Compare natSendsAMappedFakeAddressToTheListener, where the pool is asked
        // first.
        QTest::newRow("fake address without mapping") << 0 << makeIpv4(198, 18, 0, 77).value;
        QTest::newRow("table full") << 2 << kDestination.address.value;
    }

    void natRefusesWithAReset() {
        QFETCH(int, connectionsBefore);
        QFETCH(quint32, destination);
        NatFixture fixture;
        // Source ports 41000 and 41001 differ from each other and from kApplication's 40000, so
        // each SYN takes an entry of its own and the one under test would need a third.
        for (int i = 0; i < connectionsBefore; ++i)
            fixture.feed(tcpFrom({kAdapter, quint16(41000 + i)}, kDestination, tcp_flag::syn));
        // Removes the forwarded SYNs, so that the count below covers only the answer to the
        // refused one.
        fixture.written.clear();
        const Endpoint target{{destination}, 80};
        fixture.feed(tcpFrom(kApplication, target, tcp_flag::syn));
        QCOMPARE(fixture.written.size(), 1);
        const QByteArray reset = fixture.written.first();
        // Byte 33 is the flags byte, 13 bytes into the TCP header after 20 bytes of IPv4. ACK has
        // to be set as well, because a connecting stack accepts a reset only if it acknowledges
        // its SYN.
        QCOMPARE(quint8(reset[33]) & (tcp_flag::rst | tcp_flag::ack), tcp_flag::rst | tcp_flag::ack);
        QCOMPARE(sourceOf(reset), target);
        QCOMPARE(destinationOf(reset), kApplication);
        QVERIFY(referenceChecksumsValid(reset));
    }

    void natSendsAMappedFakeAddressToTheListener() {
        NatFixture fixture;
        // Asking the pool creates the mapping, and the NAT refers to this same pool, so it finds a
        // name for the address and forwards the SYN.
        const std::optional<Ipv4Address> fake = fixture.pool.addressFor("example.com");
        QVERIFY(fake);
        fixture.feed(tcpFrom(kApplication, {*fake, 443}, tcp_flag::syn));
        QCOMPARE(fixture.written.size(), 1);
        QCOMPARE(destinationOf(fixture.written.first()), kListener);
    }

    void socks5Handshake_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QByteArray>("serverBytes");
        QTest::addColumn<Status>("outcome");
        QTest::addColumn<QByteArray>("clientBytes"); // everything sent after the greeting
        QTest::addColumn<QByteArray>("early");

        // The login message is version 1, then the user name and the password, each after a byte
        // with its length, here 4 and 4.
        const QByteArray login = QByteArray::fromHex("0104") + "user" + QByteArray::fromHex("04") + "pass";
        // The request is version 5, command 1 (connect), a reserved zero and address type 3 (a
        // domain), then length 7, the name and the port, 0x01bb or 443.
        const QByteArray connect =
            QByteArray::fromHex("0501000307") + "example" + QByteArray::fromHex("01bb");
        const QByteArray success = QByteArray::fromHex("05000001c0a800010438");
        QTest::newRow("login and connect") << "user"
                                           << QByteArray::fromHex("0502"
                                                                  "0100") +
                                                  success
                                           << Status::Connected << login + connect << QByteArray();
        QTest::newRow("data right after the reply")
            << "user"
            << QByteArray::fromHex("0502"
                                   "0100") +
                   success + "HTTP"
            << Status::Connected << login + connect << QByteArray("HTTP");
        // With an empty user name the greeting offers only method 0, so the request follows the
        // server's choice directly, with no login between.
        QTest::newRow("no login") << "" << QByteArray::fromHex("0500") + success << Status::Connected
                                  << connect << QByteArray();
        // A domain in the reply makes its length variable: the byte 4 announces "host", and the
        // two port bytes follow it. Both must be consumed, or they would appear as early data.
        QTest::newRow("reply naming a domain") << ""
                                               << QByteArray::fromHex("0500"
                                                                      "05000003") +
                                                      "\x04host" + QByteArray::fromHex("0050")
                                               << Status::Connected << connect << QByteArray();
        QTest::newRow("wrong password") << "user"
                                        << QByteArray::fromHex("0502"
                                                               "0101")
                                        << Status::Refused << login << QByteArray();
        QTest::newRow("no acceptable method")
            << "user" << QByteArray::fromHex("05ff") << Status::Refused << QByteArray() << QByteArray();
        // The greeting offered only method 2, so a server that picks 0 is refused, and the
        // handshake must not go on without the login.
        QTest::newRow("method not offered")
            << "user" << QByteArray::fromHex("0500") << Status::Refused << QByteArray() << QByteArray();
        QTest::newRow("connection refused by the line") << "user"
                                                        << QByteArray::fromHex("0502"
                                                                               "0100"
                                                                               "05050001000000000000")
                                                        << Status::Refused << login + connect << QByteArray();
        QTest::newRow("HTTP instead of SOCKS") << "user" << QByteArray("HTTP/1.0 400 Bad Request\r\n\r\n")
                                               << Status::Refused << QByteArray() << QByteArray();
        // The length of an address of unknown type cannot be known, so the handshake has to refuse
        // at the type byte rather than wait for more.
        QTest::newRow("unknown address type in the reply")
            << "user"
            << QByteArray::fromHex("0502"
                                   "0100"
                                   "05000009")
            << Status::Refused << login + connect << QByteArray();
        QTest::newRow("half an answer") << "user"
                                        << QByteArray::fromHex("0502"
                                                               "01")
                                        << Status::Waiting << login << QByteArray();
    }

    // Every split of the server's bytes gives the same outcome and the same requests.
    void socks5Handshake() {
        QFETCH(QString, username);
        QFETCH(QByteArray, serverBytes);
        QFETCH(Status, outcome);
        QFETCH(QByteArray, clientBytes);
        QFETCH(QByteArray, early);
        // The chunk size runs from one byte at a time up to everything in a single call, so each
        // message gets cut at many places and is also joined with the next.
        for (qsizetype chunk = 1; chunk <= serverBytes.size(); ++chunk) {
            Socks5Handshake handshake(username.toStdString(), username.isEmpty() ? "" : "pass",
                                      socks5::addressOf("example", 443));
            QCOMPARE(bytes(handshake.greeting()),
                     username.isEmpty() ? QByteArray::fromHex("050100") : QByteArray::fromHex("050102"));
            QByteArray sent;
            Socks5Handshake::Step step;
            qsizetype at = 0;
            // The increment runs before the status is tested, so at ends just past the last chunk
            // handed over. With "HTTP" after the reply and chunks of 4, the reply ends at byte 14,
            // early holds "HT", at is 16 and "TP" is still unread.
            for (; at < serverBytes.size() && step.status == Status::Waiting; at += chunk) {
                step = handshake.onReceived(view(serverBytes.mid(at, chunk)));
                sent += bytes(step.send);
            }
            QCOMPARE(step.status, outcome);
            // A refusal ends the conversation; what it would have sent next does not matter.
            if (outcome == Status::Refused)
                QVERIFY(clientBytes.startsWith(sent));
            else
                QCOMPARE(sent, clientBytes);
            // What arrived after the reply reaches the application: in this step, or read later.
            if (outcome == Status::Connected)
                QCOMPARE(bytes(step.early) + serverBytes.mid(at), early);
            if (outcome == Status::Refused)
                QVERIFY(std::strlen(step.reason) > 0);
        }
    }

    // The domain length is a single byte, so a reply is at most 4 + 1 + 255 + 2 = 262 bytes long,
    // and no amount of input can keep the handshake waiting beyond that.
    void socks5HandshakeGivesUpOnEndlessBytes() {
        Socks5Handshake handshake("user", "pass", socks5::addressOf(kDestination));
        handshake.onReceived(view(QByteArray::fromHex("0502"
                                                      "0100")));
        // A reply whose domain never ends within bounds: 255-byte name, sent one byte short, then junk.
        Socks5Handshake::Step step =
            handshake.onReceived(view(QByteArray::fromHex("05000003ff") + QByteArray(200, 'a')));
        // Only 200 of the 255 announced name bytes have arrived, so 55 and the two port bytes are
        // still due.
        QCOMPARE(step.status, Status::Waiting);
        step = handshake.onReceived(view(QByteArray(2000, 'b')));
        QCOMPARE(step.status, Status::Connected); // the reply completes within the junk; the rest is data
        // The reply takes 55 + 2 bytes of the 2000, and the other 1943 must come back as early
        // data, none of them lost.
        QCOMPARE(step.early.size(), std::size_t(2000 - 55 - 2));
    }
};

// Provides a main with a core application and no GUI. The moc include after it is needed because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(ForwardingUnitsTest)
#include "forwarding_units_test.moc"
