/*
 * Tests how DNS messages are read, answered, forwarded, refused and cut short, on bytes built in
 * memory and without a socket. Small builders join header, name, type and class into a message;
 * the tests pass it to the parser, the verdict functions or the response builders. The results are
 * taken apart by readResponse or at fixed offsets. Tests that hand out fake addresses make their
 * own FakeIpPool, so mappings are shared only between queries given the same pool.
 */
#include "packet_fixture.h"

#include "dns_message.h"
#include "fake_dns.h"

#include <QtTest>

using namespace dataplane;
using namespace packet_fixture;

// Qt Test keeps column values in a QVariant, which needs these enums declared as metatypes.
Q_DECLARE_METATYPE(dataplane::DnsError)
Q_DECLARE_METATYPE(dataplane::DnsVerdict::Action)

namespace {

constexpr quint16 kRecursionDesired = 0x0100;
constexpr quint16 kMx = 15;
constexpr quint16 kTxt = 16;
constexpr quint16 kPtr = 12;
constexpr quint16 kAny = 255;
constexpr quint16 kChaos = 3;
constexpr quint16 kOpt = 41;

// The answer and authority counts at offsets 6 and 8 stay zero. The counts are written as given
// and not checked against what follows, which lets a test announce questions it does not supply.
QByteArray header(quint16 id, quint16 flags, quint16 questions, quint16 additional = 0) {
    QByteArray bytes(12, '\0');
    put16(bytes, 0, id);
    put16(bytes, 2, flags);
    put16(bytes, 4, questions);
    put16(bytes, 10, additional);
    return bytes;
}

// Puts a length byte before each label and a zero byte at the end: {"example", "com"} takes 1 + 7
// + 1 + 3 + 1 = 13 bytes, and an empty list gives just the root byte. Nothing is checked, so the
// tests can also build labels and names that are too long.
QByteArray encodedName(const QByteArrayList& labels) {
    QByteArray bytes;
    for (const QByteArray& label : labels)
        bytes += char(label.size()) + label;
    return bytes + '\0';
}

QByteArray typeAndClass(quint16 type, quint16 questionClass = dns_class::internet) {
    QByteArray bytes(4, '\0');
    put16(bytes, 0, type);
    put16(bytes, 2, questionClass);
    return bytes;
}

// What a stub resolver sends: one question, recursion desired.
QByteArray query(const QByteArrayList& labels, quint16 type, quint16 flags = kRecursionDesired,
                 quint16 questionClass = dns_class::internet) {
    // For example.com this makes 12 + 13 + 4 = 29 bytes, the size behind the cuts in the malformed
    // rows.
    return header(0xbeef, flags, 1) + encodedName(labels) + typeAndClass(type, questionClass);
}

// The same with an EDNS OPT record in the additional section, as most resolvers send it today.
QByteArray queryWithEdns(const QByteArrayList& labels, quint16 type, quint16 udpSize = 1232) {
    // An OPT record has the root as its name and carries the UDP size where other records have
    // their class. The six zero bytes are its TTL field and a data length of 0, so the record
    // takes 11 bytes.
    QByteArray opt = encodedName({}) + typeAndClass(kOpt, udpSize) + QByteArray(6, '\0');
    return header(0xbeef, kRecursionDesired, 1, 1) + encodedName(labels) + typeAndClass(type) + opt;
}

// A QByteArray keeps a zero byte behind its data. The copy leaves that byte out, so it cannot hide
// a parser that reads past the end of a cut message.
std::vector<std::uint8_t> exactCopy(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// A response read by hand: header fields, the question as it came back, the answers.
struct Response {
    quint16 id = 0;
    quint16 flags = 0;
    quint16 questions = 0;
    quint16 answers = 0;
    quint16 authorities = 0;
    quint16 additionals = 0;
    QByteArray question;
    struct Record {
        quint16 namePointer = 0;
        quint16 type = 0;
        quint16 recordClass = 0;
        quint32 ttl = 0;
        QByteArray data;
    };
    QList<Record> records;
};

// Walks the records on the assumption that each name is a two-byte pointer: type at +2, class at
// +4, TTL at +6, data length at +10 and data from +12. An IPv4 record thus moves the position by
// 16. The caller gives the question's length, because the question is copied and not parsed.
Response readResponse(const QByteArray& bytes, qsizetype questionLength) {
    Response response;
    response.id = get16(bytes, 0);
    response.flags = get16(bytes, 2);
    response.questions = get16(bytes, 4);
    response.answers = get16(bytes, 6);
    response.authorities = get16(bytes, 8);
    response.additionals = get16(bytes, 10);
    response.question = bytes.mid(12, questionLength);
    qsizetype at = 12 + questionLength;
    for (int i = 0; i < response.answers; ++i) {
        Response::Record record;
        record.namePointer = get16(bytes, at);
        record.type = get16(bytes, at + 2);
        record.recordClass = get16(bytes, at + 4);
        record.ttl = get32(bytes, at + 6);
        const quint16 length = get16(bytes, at + 10);
        record.data = bytes.mid(at + 12, length);
        at += 12 + length;
        response.records.append(record);
    }
    // A mismatch is only logged and does not fail the test by itself.
    if (at != bytes.size())
        qWarning("response has %lld bytes past its records", qlonglong(bytes.size() - at));
    return response;
}

} // namespace

class DnsTest : public QObject {
    Q_OBJECT

private slots:
    void readsQueries_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("plainHostName");
        QTest::addColumn<quint16>("type");

        // The parser must keep the letter case as sent, since the answer gives the question back
        // in the same spelling.
        QTest::newRow("A, case kept") << query({"WwW", "Example", "com"}, dns_type::a)
                                      << QByteArray("WwW.Example.com") << true << dns_type::a;
        QTest::newRow("with EDNS") << queryWithEdns({"example", "com"}, dns_type::aaaa)
                                   << QByteArray("example.com") << true << dns_type::aaaa;
        QTest::newRow("service labels") << query({"_443", "_https", "a-b", "example"}, dns_type::svcb)
                                        << QByteArray("_443._https.a-b.example") << true << dns_type::svcb;
        // The root has no labels, so its name is empty and it does not count as a plain host name.
        QTest::newRow("root") << query({}, dns_type::a) << QByteArray() << false << dns_type::a;
        QTest::newRow("blank in a label") << query({"my host", "example"}, dns_type::a)
                                          << QByteArray("my host.example") << false << dns_type::a;
        // The joined text is the same as for the three labels a, b and example. Only plainHostName
        // tells the two apart.
        QTest::newRow("dot inside a label")
            << query({"a.b", "example"}, dns_type::a) << QByteArray("a.b.example") << false << dns_type::a;
        // The length 3 is needed on both sides, or the array would end at the zero byte and the
        // row would test the name "a".
        QTest::newRow("zero byte in a label")
            << query({QByteArray("a\0b", 3)}, dns_type::a) << QByteArray("a\0b", 3) << false << dns_type::a;
        // 63 is the largest length that leaves the top two bits of the length byte clear.
        QTest::newRow("63-byte label") << query({QByteArray(63, 'x'), "example"}, dns_type::a)
                                       << QByteArray(63, 'x') + ".example" << true << dns_type::a;
        // 255 bytes on the wire: 4 labels of 62 plus their length bytes, plus 2 for "x", plus the root.
        const QByteArrayList longest{QByteArray(62, 'a'), QByteArray(62, 'b'), QByteArray(62, 'c'),
                                     QByteArray(62, 'd'), "x"};
        QTest::newRow("255-byte name")
            << query(longest, dns_type::a) << longest.join('.') << true << dns_type::a;
        // Bytes behind the question do not make the query unreadable, even when no count in the
        // header announces them.
        QTest::newRow("bytes after the question")
            << query({"example"}, kTxt) + "junk" << QByteArray("example") << true << kTxt;
    }
    void readsQueries() {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, name);
        QFETCH(bool, plainHostName);
        QFETCH(quint16, type);

        const auto parsed = parseDnsQuery(exactCopy(message));
        // Checked first, because std::get throws when the variant holds an error instead.
        QVERIFY(std::holds_alternative<DnsQuery>(parsed));
        const DnsQuery& query = std::get<DnsQuery>(parsed);
        QCOMPARE(query.id, 0xbeef);
        QCOMPARE(QByteArray::fromStdString(query.name), name);
        QCOMPARE(query.plainHostName, plainHostName);
        QCOMPARE(query.type, type);
        QCOMPARE(query.questionClass, dns_class::internet);
        QCOMPARE(query.opcode(), 0);
    }

    void refusesMalformedQueries_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<DnsError>("error");

        // These 29 bytes are a 12-byte header, a 13-byte name and 4 bytes of type and class. Cut
        // at 12 + 5 the message ends inside "example", at 12 + 12 just before the root byte, and
        // with 4 bytes less right after the name.
        const QByteArray good = query({"example", "com"}, dns_type::a);
        QTest::newRow("empty") << QByteArray() << DnsError::Truncated;
        QTest::newRow("11-byte header") << good.left(11) << DnsError::Truncated;
        QTest::newRow("header only") << good.left(12) << DnsError::Truncated;
        QTest::newRow("name runs past the end") << good.left(12 + 5) << DnsError::Truncated;
        QTest::newRow("no root label") << good.left(12 + 12) << DnsError::Truncated;
        QTest::newRow("no type and class") << good.left(good.size() - 4) << DnsError::Truncated;
        QTest::newRow("half the class") << good.left(good.size() - 1) << DnsError::Truncated;
        // The length byte announces 63 bytes and only 10 follow.
        QTest::newRow("label length past the end")
            << header(1, 0, 1) + QByteArray("\x3f") + QByteArray(10, 'x') << DnsError::Truncated;
        QTest::newRow("a response") << query({"example"}, dns_type::a, 0x8180) << DnsError::NotAQuery;
        // The header is complete here and its count is 0, unlike the "header only" row, which
        // announces a question and ends too early.
        QTest::newRow("no question") << header(1, 0, 0) << DnsError::NotOneQuestion;
        QTest::newRow("two questions")
            << header(1, 0, 2) + encodedName({"a"}) + typeAndClass(1) + encodedName({"b"}) + typeAndClass(1)
            << DnsError::NotOneQuestion;
        // 64 is 0x40, which already sets the second-highest bit of the length byte. That is why
        // this row and the two label type rows below expect the same error.
        QTest::newRow("64-byte label") << query({QByteArray(64, 'x')}, dns_type::a) << DnsError::LabelTooLong;
        QTest::newRow("extended label type 0x40")
            << header(1, 0, 1) + QByteArray("\x41x\0\0\x01\0\x01", 8) << DnsError::LabelTooLong;
        QTest::newRow("reserved label type 0x80")
            << header(1, 0, 1) + QByteArray("\x81x\0\0\x01\0\x01", 8) << DnsError::LabelTooLong;
        // Four labels of 62 bytes take 4 * 63 = 252 bytes, "xy" takes 3 and the root 1: 256, one
        // more than allowed.
        QTest::newRow("256-byte name") << query({QByteArray(62, 'a'), QByteArray(62, 'b'),
                                                 QByteArray(62, 'c'), QByteArray(62, 'd'), "xy"},
                                                dns_type::a)
                                       << DnsError::NameTooLong;
        // 128 labels of two bytes each plus the root make 257 bytes, though no single label is
        // long.
        QTest::newRow("many short labels over 255")
            << query(QByteArrayList(128, "x"), dns_type::a) << DnsError::NameTooLong;
        // Two set top bits mark a pointer and the other 14 bits are an offset from the start of
        // the message. Offset 2 lies inside the 12-byte header, where no name can be.
        QTest::newRow("pointer into the header")
            << header(1, 0, 1) + QByteArray("\xc0\x02\0\x01\0\x01", 6) << DnsError::BadPointer;
        // The name starts at offset 12, which is 0x0c, so this pointer leads to its own first
        // byte.
        QTest::newRow("pointer to itself")
            << header(1, 0, 1) + QByteArray("\xc0\x0c\0\x01\0\x01", 6) << DnsError::PointerLoop;
        // The label sits at 12 and the pointer at 14 leads back to it. Followed without a limit,
        // the name would grow as x.x.x without end.
        QTest::newRow("label, then a pointer back to it")
            << header(1, 0, 1) + QByteArray("\x01x\xc0\x0c\0\x01\0\x01", 8) << DnsError::PointerLoop;
        // The pointer at 12 leads to 14, and the one at 14 leads back to 12.
        QTest::newRow("pointer forward to a pointer back")
            << header(1, 0, 1) + QByteArray("\xc0\x0e\xc0\x0c\0\x01\0\x01", 8) << DnsError::PointerLoop;
        // The offset is 0x3ff, or 1023, in a message of 18 bytes. The expected error is
        // PointerLoop and not Truncated.
        QTest::newRow("pointer past the end")
            << header(1, 0, 1) + QByteArray("\xc3\xff\0\x01\0\x01", 6) << DnsError::PointerLoop;
        QTest::newRow("pointer cut in half")
            << header(1, 0, 1) + QByteArray("\x01x\xc0", 3) << DnsError::Truncated;
    }
    void refusesMalformedQueries() {
        QFETCH(QByteArray, message);
        QFETCH(DnsError, error);
        const auto parsed = parseDnsQuery(exactCopy(message));
        QVERIFY(std::holds_alternative<DnsError>(parsed));
        QCOMPARE(std::get<DnsError>(parsed), error);
    }

    void answersWithAnAddress() {
        // The query carries an EDNS record, yet the additional count checked below is 0: the
        // answer does not bring an OPT record back.
        const QByteArray message = queryWithEdns({"WwW", "Example", "com"}, dns_type::a);
        const DnsQuery query = std::get<DnsQuery>(parseDnsQuery(view(message)));
        const QByteArray answer = toQByteArray(buildAddressAnswer(query, makeIpv4(198, 18, 0, 5), 1));

        const QByteArray question = encodedName({"WwW", "Example", "com"}) + typeAndClass(dns_type::a);
        const Response response = readResponse(answer, question.size());
        QCOMPARE(response.id, 0xbeef);
        QCOMPARE(response.flags, 0x8180); // response, recursion desired and available, NOERROR
        QCOMPARE(response.questions, 1);
        QCOMPARE(response.answers, 1);
        QCOMPARE(response.authorities, 0);
        QCOMPARE(response.additionals, 0);
        QCOMPARE(response.question, question);
        QCOMPARE(response.records.size(), 1);
        // 0xc00c is a pointer to offset 12, so the record takes its name from the question.
        QCOMPARE(response.records[0].namePointer, 0xc00c);
        QCOMPARE(response.records[0].type, dns_type::a);
        QCOMPARE(response.records[0].recordClass, dns_class::internet);
        QCOMPARE(response.records[0].ttl, 1u);
        QCOMPARE(response.records[0].data, QByteArray("\xc6\x12\x00\x05", 4));
    }

    void echoesTheQueryFlags_data() {
        QTest::addColumn<quint16>("queryFlags");
        QTest::addColumn<quint16>("responseFlags");

        QTest::newRow("recursion desired") << quint16(0x0100) << quint16(0x8180);
        // Without the recursion bit the answer still says that recursion is available: 0x8000 for
        // a response plus 0x0080.
        QTest::newRow("no recursion") << quint16(0x0000) << quint16(0x8080);
        QTest::newRow("checking disabled") << quint16(0x0110) << quint16(0x8190);
        // Of 0x0760 only the recursion desired bit, 0x0100, comes back. Bits 0x0400, 0x0200,
        // 0x0040 and 0x0020 must be dropped.
        QTest::newRow("stray bits not echoed") << quint16(0x0760) << quint16(0x8180);
    }
    void echoesTheQueryFlags() {
        QFETCH(quint16, queryFlags);
        QFETCH(quint16, responseFlags);
        const QByteArray message = query({"example"}, dns_type::aaaa, queryFlags);
        // From here on the name query means the parsed message and hides the builder function, so
        // the bytes have to be built before this line.
        const DnsQuery query = std::get<DnsQuery>(parseDnsQuery(view(message)));
        const QByteArray answer = toQByteArray(buildEmptyAnswer(query));
        QCOMPARE(get16(answer, 2), responseFlags);
    }

    void decidesWhatToAnswer_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<DnsVerdict::Action>("action");
        QTest::addColumn<int>("answers");

        using Action = DnsVerdict::Action;
        QTest::newRow("A") << query({"example", "com"}, dns_type::a) << Action::Answer << 1;
        QTest::newRow("A with EDNS") << queryWithEdns({"example", "com"}, dns_type::a) << Action::Answer << 1;
        // The AAAA, HTTPS and SVCB rows expect an answer without records. The name takes no fake
        // address for them, and the query is not forwarded either.
        QTest::newRow("AAAA") << query({"example", "com"}, dns_type::aaaa) << Action::Answer << 0;
        QTest::newRow("HTTPS") << query({"example", "com"}, dns_type::https) << Action::Answer << 0;
        QTest::newRow("SVCB") << query({"_dns", "example", "com"}, dns_type::svcb) << Action::Answer << 0;
        QTest::newRow("MX") << query({"example", "com"}, kMx) << Action::Forward << 0;
        QTest::newRow("TXT") << query({"example", "com"}, kTxt) << Action::Forward << 0;
        QTest::newRow("PTR") << query({"5", "0", "18", "198", "in-addr", "arpa"}, kPtr) << Action::Forward
                             << 0;
        QTest::newRow("ANY") << query({"example", "com"}, kAny) << Action::Forward << 0;
        QTest::newRow("CHAOS class") << query({"version", "bind"}, kTxt, 0, kChaos) << Action::Forward << 0;
        // The type alone would earn a fake address, so this row shows that the class is looked at
        // too.
        QTest::newRow("A in CHAOS class")
            << query({"example"}, dns_type::a, 0, kChaos) << Action::Forward << 0;
        // The opcode sits in bits 11 to 14 of the flags, so 2 << 11 sets it to 2 and leaves
        // everything else clear.
        QTest::newRow("opcode STATUS") << query({"example"}, dns_type::a, 2 << 11) << Action::Forward << 0;
        // The root and the dotted label below are readable A queries but not plain host names, so
        // they are forwarded and get no fake address.
        QTest::newRow("root") << query({}, dns_type::a) << Action::Forward << 0;
        QTest::newRow("dot inside a label") << query({"a.b", "example"}, dns_type::a) << Action::Forward << 0;
        QTest::newRow("garbage") << QByteArray("\x01\x02\x03") << Action::Drop << 0;
        QTest::newRow("response") << query({"example"}, dns_type::a, 0x8180) << Action::Drop << 0;
        QTest::newRow("compression loop")
            << header(1, 0, 1) + QByteArray("\xc0\x0c\0\x01\0\x01", 6) << Action::Drop << 0;
    }
    void decidesWhatToAnswer() {
        QFETCH(QByteArray, message);
        QFETCH(DnsVerdict::Action, action);
        QFETCH(int, answers);

        FakeIpPool pool;
        const DnsVerdict verdict = answerDnsQuery(view(message), pool);
        QCOMPARE(verdict.action, action);
        // The pool must hold a mapping exactly when an address record goes out, so forwarded and
        // dropped queries use up no address.
        QCOMPARE(pool.mappedCount(), std::size_t(answers));
        if (action != DnsVerdict::Action::Answer) {
            QVERIFY(verdict.answer.empty());
            return;
        }
        const QByteArray answer = toQByteArray(verdict.answer);
        QCOMPARE(get16(answer, 0), get16(message, 0));
        // The mask keeps the response bit and the four bits of the response code and ignores the
        // flags between them.
        QCOMPARE(get16(answer, 2) & 0x800f, 0x8000); // a response, NOERROR
        QCOMPARE(get16(answer, 6), answers);
    }

    // Without fake addresses the engine answers nothing itself: every readable query is carried.
    void carriesEveryQueryWithoutFakeAddresses() {
        // answerDnsQuery gives this same query a fake address; carryDnsQuery has to forward it.
        QCOMPARE(carryDnsQuery(view(query({"example", "com"}, dns_type::a))).action,
                 DnsVerdict::Action::Forward);
        QCOMPARE(carryDnsQuery(view(query({"example", "com"}, kTxt))).action, DnsVerdict::Action::Forward);
        QCOMPARE(carryDnsQuery(view(query({"example"}, dns_type::a, 0x8180))).action,
                 DnsVerdict::Action::Drop);
        QCOMPARE(carryDnsQuery(view(QByteArray("\x01\x02\x03"))).action, DnsVerdict::Action::Drop);
    }

    // One name in any spelling is one fake address, and the address leads back to the name in the
    // form rules and SOCKS requests use.
    void answersEverySpellingWithOneAddress() {
        FakeIpPool pool;
        const DnsVerdict first = answerDnsQuery(view(query({"Api", "Example", "COM"}, dns_type::a)), pool);
        const DnsVerdict second = answerDnsQuery(view(query({"api", "example", "com"}, dns_type::a)), pool);
        const DnsVerdict other = answerDnsQuery(view(query({"www", "example", "com"}, dns_type::a)), pool);
        // The address is the data of the last record and nothing follows it, so it is the last
        // four bytes of the answer.
        const QByteArray address = toQByteArray(first.answer).right(4);
        QCOMPARE(toQByteArray(second.answer).right(4), address);
        QVERIFY(toQByteArray(other.answer).right(4) != address);
        QCOMPARE(pool.nameFor({get32(address, 0)}), std::optional<std::string>("api.example.com"));
        // The TTL starts 10 bytes before the end: 4 for itself, 2 for the data length and 4 for
        // the address.
        QCOMPARE(get32(toQByteArray(first.answer), first.answer.size() - 10), kFakeAnswerTtl);
    }

    // Once every fake address was used within the hold time, a new name is told SERVFAIL (the
    // application may ask again) rather than given an address another name still uses.
    void anExhaustedPoolAnswersServerFailure() {
        // A pool of one address is used up by the first name.
        FakeIpPool pool(1);
        const DnsVerdict first = answerDnsQuery(view(query({"one", "example"}, dns_type::a)), pool);
        QCOMPARE(get16(toQByteArray(first.answer), 6), 1);
        const QByteArray message = query({"two", "example"}, dns_type::a);
        const DnsVerdict second = answerDnsQuery(view(message), pool);
        // The failure is itself a reply to send, so the action is Answer and not Drop.
        QCOMPARE(second.action, DnsVerdict::Action::Answer);
        const QByteArray answer = toQByteArray(second.answer);
        QCOMPARE(get16(answer, 0), get16(message, 0));
        QCOMPARE(get16(answer, 2) & 0x800f, 0x8002); // a response, SERVFAIL
        QCOMPARE(get16(answer, 6), 0);
        // The first name must still own the only address after the second was turned away.
        QCOMPARE(pool.nameFor(FakeIpPool::kFirstAddress), std::optional<std::string>("one.example"));
    }

    // What a forwarded query's answer is checked against: its one question, whatever the letter case
    // and compression, from a query and a response alike.
    void readsTheQuestionOfAnyMessage_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("same");

        const QByteArray asked = query({"Example", "com"}, kTxt);
        QTest::newRow("the query itself") << asked << asked << true;
        // The builder makes a response here by setting flags 0x8180. It has a question and no
        // records, which is enough to compare questions.
        QTest::newRow("the response, other case") << asked << query({"eXample", "COM"}, kTxt, 0x8180) << true;
        QTest::newRow("other name") << asked << query({"example", "org"}, kTxt, 0x8180) << false;
        QTest::newRow("other type") << asked << query({"example", "com"}, kMx, 0x8180) << false;
        QTest::newRow("other class") << asked << query({"example", "com"}, kTxt, 0x8180, kChaos) << false;
        QTest::newRow("no question") << asked << header(7, 0x8180, 0) << false;
        // One byte is left of the four for type and class, so no question can be read.
        QTest::newRow("truncated") << asked << query({"example", "com"}, kTxt).chopped(3) << false;
    }
    void readsTheQuestionOfAnyMessage() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, same);
        const std::optional<Bytes> a = questionOf(view(first));
        const std::optional<Bytes> b = questionOf(view(second));
        QVERIFY(a);
        // A missing second question counts as different. has_value() has to come first, because *b
        // must not be read when b is empty.
        QCOMPARE(b.has_value() && *a == *b, same);
    }

    // A carried answer goes back over UDP only as large as the application takes: 512 bytes, or what
    // its EDNS record offers.
    void takesAnswersAsLargeAsTheQueryOffers_data() {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("limit");

        QTest::newRow("no EDNS") << query({"example", "com"}, kTxt) << 512;
        QTest::newRow("EDNS 1232") << queryWithEdns({"example", "com"}, kTxt) << 1232;
        QTest::newRow("EDNS 4096") << queryWithEdns({"example", "com"}, kTxt, 4096) << 4096;
        // An offer below 512 is raised to 512, while the 4096 above is taken as it is.
        QTest::newRow("EDNS below 512") << queryWithEdns({"example", "com"}, kTxt, 100) << 512;
        // The OPT record has 11 bytes. Without the last 8 only its name and type remain and the
        // size is missing, so the limit falls back to 512.
        QTest::newRow("OPT cut short") << queryWithEdns({"example", "com"}, kTxt, 4096).chopped(8) << 512;
        // Two additional records: a TXT record named x with two bytes of data, then the OPT
        // record. To find the second, the reader has to step over the first by its data length.
        QByteArray cookieFirst = header(0xbeef, kRecursionDesired, 1, 2) + encodedName({"example", "com"}) +
                                 typeAndClass(kTxt) + encodedName({"x"}) + typeAndClass(kTxt) +
                                 QByteArray::fromHex("00000000"
                                                     "0002") +
                                 "ab" + encodedName({}) + typeAndClass(kOpt, 2048) + QByteArray(6, '\0');
        QTest::newRow("OPT after another record") << cookieFirst << 2048;
        QTest::newRow("garbage") << QByteArray("\x01\x02") << 512;
    }
    void takesAnswersAsLargeAsTheQueryOffers() {
        QFETCH(QByteArray, message);
        QFETCH(int, limit);
        QCOMPARE(udpAnswerLimit(view(message)), std::size_t(limit));
    }

    // Too large for UDP: header and question only, TC set, so that the application asks over TCP.
    void truncatesToTheQuestion() {
        QByteArray response = query({"Example", "com"}, kTxt, 0x8180);
        // The builder leaves the answer count at 0, so it is set by hand for the one TXT record
        // added next: a pointer to the question's name, type 16, class 1, TTL 60 and 5 bytes of
        // data.
        put16(response, 6, 1);
        response += QByteArray::fromHex("c00c"
                                        "0010"
                                        "0001"
                                        "0000003c"
                                        "0005") +
                    QByteArray("\x04text");
        const std::optional<Bytes> truncated = truncatedResponse(view(response));
        QVERIFY(truncated);
        const QByteArray bytes = toQByteArray(*truncated);
        const qsizetype questionLength = encodedName({"Example", "com"}).size() + 4;
        QCOMPARE(bytes.size(), 12 + questionLength);
        QCOMPARE(get16(bytes, 0), quint16(0xbeef));
        QCOMPARE(get16(bytes, 2), quint16(0x8180 | 0x0200));
        QCOMPARE(get16(bytes, 4), quint16(1));
        // The answer, authority and additional counts must all be zero, or a reader would look for
        // records that were cut off.
        QCOMPARE(bytes.mid(6, 6), QByteArray(6, '\0'));
        QCOMPARE(bytes.mid(12), response.mid(12, questionLength));
        // With no question to keep there is nothing to build, and the result is empty.
        QVERIFY(!truncatedResponse(view(header(1, 0x8180, 0))));
    }

    // A question the engine will not carry anywhere (no resolver to carry it to) is refused at once.
    void refusesWithTheQuestion() {
        const QByteArray message = query({"example", "com"}, kMx);
        const DnsQuery parsed = std::get<DnsQuery>(parseDnsQuery(view(message)));
        const QByteArray refusal = toQByteArray(buildRefusal(parsed));
        QCOMPARE(get16(refusal, 0), quint16(0xbeef));
        QCOMPARE(get16(refusal, 2) & 0x800f, 0x8005); // a response, REFUSED
        // Comparing to the very end also shows that no record follows the question in the refusal.
        QCOMPARE(refusal.mid(12), message.mid(12));
    }
};

// These tests need neither an event loop nor sockets, so this main creates no application object.
QTEST_APPLESS_MAIN(DnsTest)
#include "dns_test.moc"
