/*
 * Checks the SOCKS5 client messages byte by byte: building the greeting, password, CONNECT and UDP
 * ASSOCIATE requests, reading the server's answers from a stream, and wrapping UDP datagrams.
 * Tables pair raw bytes with the expected result, and the encoded address constants are shared by
 * the TCP reply and UDP tables. Stream readers report Done, NeedsMore or Error along with the
 * bytes consumed, while the UDP decoder gives a value or nothing, since a datagram arrives whole.
 */
#include "packet_fixture.h"

#include "socks5_messages.h"
#include "socks5_udp_header.h"

#include <QtTest>

using namespace dataplane;
using namespace dataplane::socks5;
using namespace packet_fixture;

// Both types appear as table columns, and QVariant can hold them only once they are declared as
// metatypes.
Q_DECLARE_METATYPE(dataplane::socks5::ReadStatus)
Q_DECLARE_METATYPE(dataplane::socks5::Address)

namespace {

// Turns a refusal into a visible marker, so a table row can expect "no message" in the same column
// as real bytes.
QByteArray bytesOf(const std::optional<Bytes>& bytes) {
    return bytes ? toQByteArray(*bytes) : QByteArray("<nothing>");
}

// QByteArray keeps a zero after its data, which could hide a read one byte too far. A vector of
// just the received bytes has no such terminator, so a memory checker can catch the overrun.
std::vector<std::uint8_t> exactCopy(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// 2001:db8::1, the same address that kIpv6Bound encodes; the two must change together.
Address ipv6Address(std::uint16_t port) {
    Address address;
    address.type = Address::Type::Ipv6;
    address.ipv6 = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    address.port = port;
    return address;
}

// Type 1, four address bytes, then the port with its high byte first: 0x0438 is 1080. The length
// is explicit because the literal contains zero bytes, at which a plain C string would end.
const QByteArray kIpv4Bound("\x01\x0a\x00\x00\x05\x04\x38", 7); // 10.0.0.5:1080
// The literal is split because a hex escape takes every hex digit that follows, and the "e" of
// "example" would join \x0b. The total is 1 type byte, 1 length byte, 11 for the name and 2 for
// the port.
const QByteArray kDomainBound("\x03\x0b"
                              "example.com\x01\xbb",
                              15); // example.com:443
// Type 4, then 16 address bytes made of 4 given, 11 zeros and a final 1, then port 0x0035, which
// is 53: 19 bytes in all.
const QByteArray kIpv6Bound =
    QByteArray("\x04\x20\x01\x0d\xb8", 5) + QByteArray(11, '\0') + QByteArray("\x01\x00\x35", 3);

} // namespace

namespace dataplane::socks5 {
// QCOMPARE finds this by argument-dependent lookup, so it has to live in the namespace of Address.
// Qt Test frees the result with delete[], which is why it is allocated by qstrdup. IPv6 addresses
// print as a bare "ipv6", so two that differ only in their bytes look alike in a failure message.
char* toString(const Address& address) {
    std::string text = address.type == Address::Type::Domain ? address.domain
                       : address.type == Address::Type::Ipv4 ? formatAddress(address.ipv4)
                                                             : std::string("ipv6");
    return qstrdup((text + ':' + std::to_string(address.port)).c_str());
}
} // namespace dataplane::socks5

class Socks5Test : public QObject {
    Q_OBJECT

private slots:
    // The builders run while the table is being filled, so the test slot has only two byte strings
    // to compare.
    void buildsRequests_data() {
        QTest::addColumn<QByteArray>("built");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("greeting with password")
            << toQByteArray(buildGreeting(true)) << QByteArray("\x05\x01\x02", 3);
        QTest::newRow("greeting without")
            << toQByteArray(buildGreeting(false)) << QByteArray("\x05\x01\x00", 3);
        // Version 1, then each field behind its one-byte length. The comma shows that the password
        // is not split or escaped.
        QTest::newRow("password") << bytesOf(buildPasswordRequest("user", "pa,ss"))
                                  << QByteArray("\x01\x04user\x05pa,ss");
        // 255 is the largest length one byte can hold. The next rows go one past it and expect a
        // refusal, since a cut-down length would make the server misread the fields.
        QTest::newRow("password of 255 bytes") << bytesOf(buildPasswordRequest("u", std::string(255, 'p')))
                                               << QByteArray("\x01\x01u\xff") + QByteArray(255, 'p');
        QTest::newRow("password of 256 bytes")
            << bytesOf(buildPasswordRequest("u", std::string(256, 'p'))) << QByteArray("<nothing>");
        QTest::newRow("user name of 256 bytes")
            << bytesOf(buildPasswordRequest(std::string(256, 'u'), "p")) << QByteArray("<nothing>");
        QTest::newRow("empty user name") << bytesOf(buildPasswordRequest("", "p")) << QByteArray("<nothing>");
        QTest::newRow("empty password") << bytesOf(buildPasswordRequest("u", "")) << QByteArray("<nothing>");
        // The string_view carries its length, so the password keeps its leading zero byte: 2 bytes
        // are announced and 2 are sent.
        QTest::newRow("UTF-8 bytes as they are")
            << bytesOf(buildPasswordRequest("\xc3\xa9", std::string_view("\x00x", 2)))
            << QByteArray("\x01\x02\xc3\xa9\x02\x00x", 7);

        QTest::newRow("CONNECT by address")
            << bytesOf(buildConnect(addressOf(Endpoint{makeIpv4(93, 184, 216, 34), 443})))
            << QByteArray("\x05\x01\x00\x01\x5d\xb8\xd8\x22\x01\xbb", 10);
        // Three bytes of version, command and reserved zero, then the 15 bytes of the encoded name
        // and port, make 18.
        QTest::newRow("CONNECT by name") << bytesOf(buildConnect(addressOf("example.com", 443)))
                                         << QByteArray("\x05\x01\x00\x03\x0b"
                                                       "example.com\x01\xbb",
                                                       18);
        QTest::newRow("CONNECT by a 255-byte name")
            << bytesOf(buildConnect(addressOf(std::string(255, 'n'), 80)))
            << QByteArray("\x05\x01\x00\x03\xff", 5) + QByteArray(255, 'n') + QByteArray("\x00\x50", 2);
        QTest::newRow("CONNECT by a 256-byte name")
            << bytesOf(buildConnect(addressOf(std::string(256, 'n'), 80))) << QByteArray("<nothing>");
        QTest::newRow("CONNECT by an empty name")
            << bytesOf(buildConnect(addressOf("", 80))) << QByteArray("<nothing>");
        QTest::newRow("UDP ASSOCIATE") << bytesOf(buildUdpAssociate(addressOf(Endpoint{})))
                                       << QByteArray("\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00", 10);
    }
    void buildsRequests() {
        QFETCH(QByteArray, built);
        QFETCH(QByteArray, expected);
        // Hex keeps zero and other unprintable bytes visible when a comparison fails.
        QCOMPARE(built.toHex(' '), expected.toHex(' '));
    }

    void readsMethodChoice_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<ReadStatus>("status");
        QTest::addColumn<int>("method");

        QTest::newRow("nothing yet") << QByteArray() << ReadStatus::NeedsMore << 0;
        QTest::newRow("version only") << QByteArray("\x05") << ReadStatus::NeedsMore << 0;
        QTest::newRow("password") << QByteArray("\x05\x02") << ReadStatus::Done << 2;
        QTest::newRow("none acceptable") << QByteArray("\x05\xff") << ReadStatus::Done << 0xff;
        // Bytes of a following message may already be in the buffer, so they must not disturb the
        // result; the slot checks that exactly 2 are consumed.
        QTest::newRow("more bytes behind") << QByteArray("\x05\x02\x01\x00", 4) << ReadStatus::Done << 2;
        // A wrong version fails on the first byte. Waiting for the second could stall on a peer
        // that sends nothing more.
        QTest::newRow("SOCKS4 version at once") << QByteArray("\x04") << ReadStatus::Error << 0;
        QTest::newRow("an HTTP answer") << QByteArray("HTTP/1.1 400") << ReadStatus::Error << 0;
    }
    void readsMethodChoice() {
        QFETCH(QByteArray, received);
        QFETCH(ReadStatus, status);
        QFETCH(int, method);
        const StreamRead<std::uint8_t> read = readMethodChoice(exactCopy(received));
        QCOMPARE(read.status, status);
        // The method and the consumed count are compared only after Done; the zeros in the other
        // rows are fillers.
        if (status == ReadStatus::Done) {
            QCOMPARE(int(read.value), method);
            QCOMPARE(read.consumed, 2u);
        }
    }

    void readsPasswordReply_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<ReadStatus>("status");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("accepted") << QByteArray("\x01\x00", 2) << ReadStatus::Done << true;
        // Zero is the one status that means success. A refusal is still a complete reply, so it
        // reads as Done with false and not as Error.
        QTest::newRow("refused") << QByteArray("\x01\x01", 2) << ReadStatus::Done << false;
        QTest::newRow("refused, other status") << QByteArray("\x01\xff", 2) << ReadStatus::Done << false;
        QTest::newRow("half") << QByteArray("\x01") << ReadStatus::NeedsMore << false;
        // This reply starts with 1, the version of the password exchange, so the 5 that opens
        // other SOCKS messages is an error here.
        QTest::newRow("SOCKS version instead") << QByteArray("\x05\x00", 2) << ReadStatus::Error << false;
    }
    void readsPasswordReply() {
        QFETCH(QByteArray, received);
        QFETCH(ReadStatus, status);
        QFETCH(bool, accepted);
        const StreamRead<bool> read = readPasswordReply(exactCopy(received));
        QCOMPARE(read.status, status);
        if (status == ReadStatus::Done)
            QCOMPARE(read.value, accepted);
    }

    void readsReplies_data() {
        QTest::addColumn<QByteArray>("received");
        QTest::addColumn<ReadStatus>("status");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("consumed");

        // Version, result code and reserved byte. Consumed counts these 3 plus the bound address:
        // 10 for IPv4, 18 for the name and 22 for IPv6.
        const QByteArray head("\x05\x00\x00", 3);
        QTest::newRow("bound to IPv4") << head + kIpv4Bound << ReadStatus::Done << 0 << 10;
        QTest::newRow("bound to a name") << head + kDomainBound << ReadStatus::Done << 0 << 18;
        QTest::newRow("bound to IPv6") << head + kIpv6Bound << ReadStatus::Done << 0 << 22;
        // A refusal by the proxy is still a well-formed reply: the status is Done, and the caller
        // has to look at the code to learn that the connection failed.
        QTest::newRow("refused") << QByteArray("\x05\x05\x00", 3) + kIpv4Bound << ReadStatus::Done << 5 << 10;
        // The tunnelled stream may begin in the same read, so consumed stops at 10 and the text
        // after it stays for the caller.
        QTest::newRow("data behind the reply")
            << head + kIpv4Bound + "HTTP/1.1" << ReadStatus::Done << 0 << 10;
        // The reserved byte is ignored, so a server that fills it in is still understood.
        QTest::newRow("reserved byte set")
            << QByteArray("\x05\x00\x07", 3) + kIpv4Bound << ReadStatus::Done << 0 << 10;
        QTest::newRow("bad version") << QByteArray("\x04\x5a\x00", 3) + kIpv4Bound << ReadStatus::Error << 0
                                     << 0;
        // The explicit length matters: without it the literal would end at its first byte and the
        // row would test empty input.
        QTest::newRow("bad version, first byte only") << QByteArray("\x00", 1) << ReadStatus::Error << 0 << 0;
        QTest::newRow("address type 2")
            << head + QByteArray("\x02\x00\x00\x00\x00\x00\x00", 7) << ReadStatus::Error << 0 << 0;
        // A zero length is an error at once, since further bytes cannot mend it. In the next row
        // 0x14 announces 20 bytes and 5 are present, so that one is merely incomplete.
        QTest::newRow("empty name") << head + QByteArray("\x03\x00\x00\x50", 4) << ReadStatus::Error << 0
                                    << 0;
        QTest::newRow("name length past the data") << head + QByteArray("\x03\x14"
                                                                        "abcde",
                                                                        7)
                                                   << ReadStatus::NeedsMore << 0 << 0;
        // Dropping the last two bytes removes the port, so a complete name alone must not finish
        // the reply.
        QTest::newRow("name without its port")
            << head + kDomainBound.chopped(2) << ReadStatus::NeedsMore << 0 << 0;
    }
    void readsReplies() {
        QFETCH(QByteArray, received);
        QFETCH(ReadStatus, status);
        QFETCH(int, code);
        QFETCH(int, consumed);
        const StreamRead<Reply> read = readReply(exactCopy(received));
        QCOMPARE(read.status, status);
        // Checked for each status: a read that is not Done reports 0 consumed, so the buffer stays
        // whole for another attempt.
        QCOMPARE(int(read.consumed), consumed);
        if (status == ReadStatus::Done)
            QCOMPARE(int(read.value.code), code);
    }

    // A reply arrives in pieces: every prefix of it needs more, and the whole gives the bound address.
    void readsRepliesInPieces_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<Address>("bound");

        const QByteArray head("\x05\x00\x00", 3);
        QTest::newRow("IPv4") << head + kIpv4Bound << addressOf(Endpoint{makeIpv4(10, 0, 0, 5), 1080});
        QTest::newRow("name") << head + kDomainBound << addressOf("example.com", 443);
        QTest::newRow("IPv6") << head + kIpv6Bound << ipv6Address(53);
    }
    void readsRepliesInPieces() {
        QFETCH(QByteArray, reply);
        QFETCH(Address, bound);
        // Every cut starts again from the first byte, from length 0 up to one short of the whole.
        // An Error here would drop a healthy connection, and an early Done would hand over half an
        // address.
        for (qsizetype length = 0; length < reply.size(); ++length)
            QCOMPARE(readReply(exactCopy(reply.left(length))).status, ReadStatus::NeedsMore);
        const StreamRead<Reply> read = readReply(exactCopy(reply));
        QCOMPARE(read.status, ReadStatus::Done);
        QCOMPARE(read.value.bound, bound);
        QCOMPARE(read.consumed, std::size_t(reply.size()));
    }

    void encodesUdpRequests_data() {
        QTest::addColumn<Address>("destination");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QByteArray>("expected");

        // Two reserved bytes and a zero fragment number, then type 1, the address, port 53 as
        // 0x0035 and the payload, which has no length of its own.
        QTest::newRow("to an address") << addressOf(Endpoint{makeIpv4(8, 8, 8, 8), 53}) << QByteArray("q")
                                       << QByteArray("\x00\x00\x00\x01\x08\x08\x08\x08\x00\x35q", 11);
        QTest::newRow("to a name") << addressOf("example.com", 7) << QByteArray("echo")
                                   << QByteArray("\x00\x00\x00\x03\x0b"
                                                 "example.com\x00\x07"
                                                 "echo",
                                                 22);
        QTest::newRow("empty payload") << addressOf(Endpoint{makeIpv4(1, 2, 3, 4), 1}) << QByteArray()
                                       << QByteArray("\x00\x00\x00\x01\x01\x02\x03\x04\x00\x01", 10);
        // The name's length has to fit in one byte here as in CONNECT, so nothing is encoded
        // instead of a shortened name.
        QTest::newRow("name too long")
            << addressOf(std::string(256, 'n'), 7) << QByteArray("x") << QByteArray("<nothing>");
    }
    void encodesUdpRequests() {
        QFETCH(Address, destination);
        QFETCH(QByteArray, payload);
        QFETCH(QByteArray, expected);

        const std::optional<Bytes> encoded = encodeUdpRequest(destination, view(payload));
        QCOMPARE(bytesOf(encoded).toHex(' '), expected.toHex(' '));
        // A refused message has already been compared with the marker, and there is nothing to
        // decode.
        if (!encoded)
            return;
        // Decoding the result must give back the destination and payload, so the encoder and
        // decoder are also held to each other and not just to the table.
        const std::optional<UdpRequest> decoded = decodeUdpRequest(*encoded);
        QVERIFY(decoded);
        QCOMPARE(decoded->address, destination);
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(decoded->payload.data()),
                            qsizetype(decoded->payload.size())),
                 payload);
    }

    void decodesUdpReplies_data() {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<int>("payloadLength");

        const QByteArray fixed("\x00\x00\x00", 3);
        QTest::newRow("from IPv4") << fixed + kIpv4Bound + "reply" << true << 5;
        QTest::newRow("from a name") << fixed + kDomainBound + "reply" << true << 5;
        QTest::newRow("from IPv6") << fixed + kIpv6Bound + "reply" << true << 5;
        // A header with nothing behind it is a valid empty datagram, distinct from the cut header
        // below, which gives no value.
        QTest::newRow("no payload") << fixed + kIpv4Bound << true << 0;
        // The third byte is the fragment number. Fragments are not reassembled, so any non-zero
        // value here is refused, including 0x81, where the high bit marks the last fragment.
        QTest::newRow("fragment 1") << QByteArray("\x00\x00\x01", 3) + kIpv4Bound + "reply" << false << 0;
        QTest::newRow("last fragment") << QByteArray("\x00\x00\x81", 3) + kIpv4Bound + "reply" << false << 0;
        QTest::newRow("empty") << QByteArray() << false << 0;
        // Four bytes keep the type and three of the four address bytes, so the header ends inside
        // the address.
        QTest::newRow("header cut") << fixed + kIpv4Bound.left(4) << false << 0;
        // 0x40 announces 64 bytes and 3 follow. No more can arrive for a datagram, so this is a
        // refusal and not a request for more data as in readReply.
        QTest::newRow("name length past the data") << fixed + QByteArray("\x03\x40"
                                                                         "abc",
                                                                         5)
                                                   << false << 0;
        QTest::newRow("address type 5")
            << fixed + QByteArray("\x05\x01\x02\x03\x04\x00\x35", 7) << false << 0;
        QTest::newRow("empty name") << fixed + QByteArray("\x03\x00\x00\x35", 4) << false << 0;
    }
    void decodesUdpReplies() {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, decoded);
        QFETCH(int, payloadLength);
        // The copy is a temporary that ends with this statement, so the checks below use the
        // payload's size and do not touch its bytes.
        const std::optional<UdpRequest> request = decodeUdpRequest(exactCopy(datagram));
        QCOMPARE(request.has_value(), decoded);
        // The payload has to be what remains after the header: 5 bytes for "reply", whichever
        // address form came before it.
        if (decoded)
            QCOMPARE(int(request->payload.size()), payloadLength);
    }
};

QTEST_APPLESS_MAIN(Socks5Test)
#include "socks5_test.moc"
