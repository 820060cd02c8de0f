/*
 * Checks how SocksUtil cuts pasted text into lines, decodes the Base64 and UTF-8 of each link, and
 * splits the result into user name, password, address and port. Qt Test runs each slot ending in
 * _data first to fill a table, then runs the slot of the same name once per row. Rows compare
 * complete lists, so an empty expected list means the link must be rejected, and a wrong count or
 * order fails as well. Most slots start from decoded text and wrap it with link(), while the
 * Base64 rows supply the encoded part directly. kPlain and kPlainLink describe the same connection
 * and have to change together.
 */
#include "test_support.h"

#include "models/line/connection_unit.h"
#include "utils/socks_util.h"

#include <QCoreApplication>
#include <QtTest>

using Units = QList<ConnectionUnit>;

// QCOMPARE finds this overload by argument type and prints the differing elements with it. The
// result is a new heap string that Qt Test releases, so it must come from QTest::toString and
// never point to a static or local buffer. Passing all values in one arg() call keeps a "%1"
// inside a password from being substituted again.
char* toString(const ConnectionUnit& unit) {
    const QString text = QStringLiteral("ConnectionUnit(ip=%1 port=%2 username=%3 password=%4)")
                             .arg(unit.ip, QString::number(unit.port), unit.username, unit.password);
    return QTest::toString(text);
}

namespace {

// A link as the seller writes it: the scheme and the padded standard Base64 of the decoded text.
QString link(const QByteArray& decoded) {
    return QStringLiteral("socks://") + QString::fromLatin1(decoded.toBase64());
}

// The port is a qint64 so that rows can expect values far above 65535, up to the largest 64-bit
// number.
ConnectionUnit unit(const QString& ip, qint64 port, const QString& username, const QString& password) {
    return ConnectionUnit(ip, port, username, password);
}

// The link's decoded form has 22 bytes, one more than a multiple of three, so its Base64 ends in
// two padding characters. The padding rows further down rely on that.
const ConnectionUnit kPlain =
    unit(QStringLiteral("1.2.3.4"), 1080, QStringLiteral("user"), QStringLiteral("pass"));
const QString kPlainLink = link("user:pass@1.2.3.4:1080"); // "socks://dXNlcjpwYXNzQDEuMi4zLjQ6MTA4MA=="

} // namespace

class SocksUtilTest : public QObject {
    Q_OBJECT

private slots:
    // How the pasted text is cut into links and which pieces count as links at all.
    void readsOnlyPiecesThatStartWithTheScheme_data() {
        // Column names and types must match the QFETCH calls in the slot that reads them, because
        // they are looked up by name at run time.
        QTest::addColumn<QString>("text");
        QTest::addColumn<Units>("expected");

        QTest::newRow("one link") << kPlainLink << Units{kPlain};
        QTest::newRow("empty text") << QString() << Units{};
        // arg() replaces every "%1" in the text, so one argument yields two links here and two
        // expected units.
        QTest::newRow("empty pieces around and between")
            << QStringLiteral("\n\n%1\n\n\n%1\n").arg(kPlainLink) << Units{kPlain, kPlain};
        // A paste brings indents and trailing blanks along; they are not part of the link.
        QTest::newRow("trailing blank") << kPlainLink + u' ' << Units{kPlain};
        QTest::newRow("leading blank") << u' ' + kPlainLink << Units{kPlain};
        QTest::newRow("leading tab") << u'\t' + kPlainLink << Units{kPlain};
        // The last line starts with U+00A0, a no-break space, so the blanks to be dropped are not
        // limited to ASCII.
        QTest::newRow("blanks on both sides of every line")
            << QStringLiteral("  %1 \n\t%1\t\n \u00a0%1").arg(kPlainLink) << Units{kPlain, kPlain, kPlain};
        // replace() edits in place, hence the copy of the constant. Only the five letters before
        // "://" change, so the Base64 stays valid and the scheme alone decides the row.
        QTest::newRow("scheme in capitals")
            << QString(kPlainLink).replace(0, 5, QStringLiteral("SOCKS")) << Units{};
        QTest::newRow("other scheme")
            << QString(kPlainLink).replace(0, 5, QStringLiteral("socks5")) << Units{};
        QTest::newRow("scheme alone") << QStringLiteral("socks://") << Units{};
        // Text with CRLF line ends leaves a '\r' on each line when cut at '\n'. It has to go like
        // any other trailing blank, or the Base64 would be refused.
        QTest::newRow("carriage return left in") << kPlainLink + u'\r' << Units{kPlain};
        QTest::newRow("blank inside the scheme") << QString(kPlainLink).insert(5, u' ') << Units{};
        // Three lines contain the link but only two units are expected: "- " in front of the
        // second one means that line does not start with the scheme.
        QTest::newRow("links in a text with other lines")
            << QStringLiteral("my lines:\n%1\nhttp://example.com\n- %1\n%1").arg(kPlainLink)
            << Units{kPlain, kPlain};
        // The middle line holds only "socks:/", while the last line has the full scheme followed
        // by letters that are not Base64. Both must be dropped without disturbing the links around
        // them.
        QTest::newRow("binary junk between links")
            << kPlainLink + QStringLiteral("\n\u0000\u0001\uFFFD\uFFFF\x7f socks:/\ufeff\n") + kPlainLink +
                   QStringLiteral("\nsocks://\u00e9\u00e9\u00e9\u00e9\n")
            << Units{kPlain, kPlain};
        QTest::newRow("duplicates kept, order kept")
            << QStringList{link("a:1@10.0.0.1:1"), link("b:2@10.0.0.2:2"), link("a:1@10.0.0.1:1")}.join(u'\n')
            << Units{unit("10.0.0.1", 1, "a", "1"), unit("10.0.0.2", 2, "b", "2"),
                     unit("10.0.0.1", 1, "a", "1")};
    }
    void readsOnlyPiecesThatStartWithTheScheme() {
        QFETCH(QString, text);
        QFETCH(Units, expected);
        QCOMPARE(SocksUtil::parseValidConnections(text), expected);
    }

    // Every line that holds more than blanks is reported as pasted, with what it reads as, so the
    // importer can keep the lines it could not read.
    void reportsEachNonBlankLineAsPasted() {
        // The text has four lines with content, and the other lines are empty or blank. The first
        // link keeps its two leading blanks and its trailing one in the reported line, although
        // its unit is read without them.
        const QString text =
            QStringLiteral("\n  %1 \n   \nhello there\n\t\nsocks://@@@@\n%1").arg(kPlainLink);
        const QList<PastedLink> links = SocksUtil::readPastedLinks(text);
        QStringList lines;
        Units units;
        QList<bool> readable;
        for (const PastedLink& link : links) {
            lines << link.line;
            readable << link.unit.has_value();
            // Dereferencing an empty optional is undefined, so unreadable lines add to the first
            // two lists only. That is why units ends up with two entries and lines with four.
            if (link.unit)
                units << *link.unit;
        }
        // The extra parentheses are needed because the preprocessor would otherwise split the
        // braced list into several macro arguments at its commas.
        QCOMPARE(lines, (QStringList{"  " + kPlainLink + " ", "hello there", "socks://@@@@", kPlainLink}));
        QCOMPARE(readable, (QList<bool>{true, false, false, true}));
        QCOMPARE(units, (Units{kPlain, kPlain}));
        QVERIFY(SocksUtil::readPastedLinks(QStringLiteral(" \n\t\n")).isEmpty());
    }

    // RFC 4648 Base64 in either alphabet, padding required, nothing else tolerated.
    void decodesStrictBase64_data() {
        QTest::addColumn<QString>("encoded");
        QTest::addColumn<Units>("expected");

        const Units tildes{unit("1.2.3.4", 80, "~~~???", "pw")};
        QTest::newRow("standard alphabet") << QStringLiteral("fn5+Pz8/OnB3QDEuMi4zLjQ6ODA=") << tildes;
        QTest::newRow("URL-safe alphabet") << QStringLiteral("fn5-Pz8_OnB3QDEuMi4zLjQ6ODA=") << tildes;
        QTest::newRow("both alphabets in one link")
            << QStringLiteral("fn5-Pz8/OnB3QDEuMi4zLjQ6ODA=") << tildes;
        QTest::newRow("two padding characters")
            << QStringLiteral("dXNlcjpwYXNzQDEuMi4zLjQ6MTA4MA==") << Units{kPlain};
        QTest::newRow("padding missing") << QStringLiteral("dXNlcjpwYXNzQDEuMi4zLjQ6MTA4MA") << Units{};
        QTest::newRow("padding short") << QStringLiteral("dXNlcjpwYXNzQDEuMi4zLjQ6MTA4MA=") << Units{};
        // The length is still 32, a multiple of four, so a length check alone would let this pass.
        // The single 'M' before the padding carries six bits, too few for a byte.
        QTest::newRow("three padding characters")
            << QStringLiteral("dXNlcjpwYXNzQDEuMi4zLjQ6MTA4M===") << Units{};
        // With 36 characters the length is again a multiple of four, so only the position of the
        // padding can reject it.
        QTest::newRow("padding before the end")
            << QStringLiteral("dXNlcjpwYXNzQDEuMi4zLjQ6MTA4MA==dXNl") << Units{};
        QTest::newRow("padding only") << QStringLiteral("====") << Units{};
        QTest::newRow("blank inside") << QStringLiteral("dXNlcjpw YXNzQDEuMi4zLjQ6MTA4MA==") << Units{};
        QTest::newRow("tab inside") << QStringLiteral("dXNlcjpw\tYXNzQDEuMi4zLjQ6MTA4MA==") << Units{};
        // '*' replaces one character and keeps the length at 32, so the alphabet is the only
        // reason to refuse the link.
        QTest::newRow("character outside both alphabets")
            << QStringLiteral("dXNlcjpw*XNzQDEuMi4zLjQ6MTA4MA==") << Units{};
        QTest::newRow("non-ASCII letter")
            << QStringLiteral("dXNlcjpw\u00c4XNzQDEuMi4zLjQ6MTA4MA==") << Units{};
    }
    void decodesStrictBase64() {
        QFETCH(QString, encoded);
        QFETCH(Units, expected);
        // The encoded text is appended as it is, since link() could only produce well-formed,
        // padded Base64.
        QCOMPARE(SocksUtil::parseValidConnections(QStringLiteral("socks://") + encoded), expected);
    }

    // The decoded bytes must be UTF-8 and are taken character for character.
    void decodesStrictUtf8_data() {
        // The column holds raw bytes because a QString could not carry the malformed sequences
        // below.
        QTest::addColumn<QByteArray>("decoded");
        QTest::addColumn<Units>("expected");

        QTest::newRow("non-ASCII credentials")
            << QByteArray("J\xc3\xbcrgen:\xe5\xaf\x86\xe7\xa0\x81\xf0\x9f\x94\x91@1.2.3.4:80")
            << Units{unit("1.2.3.4", 80, QStringLiteral("J\u00fcrgen"),
                          QStringLiteral("\u5bc6\u7801\U0001F511"))};
        // A decoder that swallows a leading mark would return "u" as the user name and fail this
        // row.
        QTest::newRow("byte order mark kept as a character")
            << QByteArray("\xef\xbb\xbfu:p@1.2.3.4:80")
            << Units{unit("1.2.3.4", 80, QStringLiteral("\ufeffu"), "p")};
        // The explicit length of 16 is required, as the constructor would otherwise stop at the
        // NUL and keep just "u". The same goes for the 3 in the expected name.
        QTest::newRow("NUL is an ordinary character")
            << QByteArray("u\0x:p@1.2.3.4:80", 16)
            << Units{unit("1.2.3.4", 80, QString::fromUtf8("u\0x", 3), "p")};
        QTest::newRow("lone continuation byte") << QByteArray("u\x80:p@1.2.3.4:80") << Units{};
        QTest::newRow("overlong encoding of ':'") << QByteArray("u\xc0\xba"
                                                                "p@1.2.3.4:80")
                                                  << Units{};
        // ED A0 80 would decode to U+D800, half of a UTF-16 pair, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("u\xed\xa0\x80:p@1.2.3.4:80") << Units{};
        QTest::newRow("beyond U+10FFFF") << QByteArray("u\xf4\x90\x80\x80:p@1.2.3.4:80") << Units{};
        // The broken bytes come after the port, where the pattern ignores whatever follows. The
        // link is still refused, so the whole text has to be valid UTF-8, not just the matched
        // part.
        QTest::newRow("truncated at the end") << QByteArray("u:p@1.2.3.4:80\xe2\x82") << Units{};
        QTest::newRow("Latin-1 text") << QByteArray("J\xfcrgen:p@1.2.3.4:80") << Units{};
    }
    void decodesStrictUtf8() {
        QFETCH(QByteArray, decoded);
        QFETCH(Units, expected);
        QCOMPARE(SocksUtil::parseValidConnections(link(decoded)), expected);
    }

    // What the pattern ([^:]+):([^@]+)@([^:]+):(\d+) takes from the decoded text, searched
    // unanchored for its first match the way an ECMAScript engine does.
    void splitsTheDecodedTextLikeThePattern_data() {
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<Units>("expected");

        QTest::newRow("ordinary") << QStringLiteral("user:pass@1.2.3.4:1080") << Units{kPlain};
        QTest::newRow("user name ends at the first colon")
            << QStringLiteral("a:b:c@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "a", "b:c")};
        QTest::newRow("password right after a double colon")
            << QStringLiteral("u::p@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "u", ":p")};
        // The password class excludes '@' but the address class excludes only ':', so the second
        // '@' lands in the address.
        QTest::newRow("password ends at the first at sign")
            << QStringLiteral("u:p@ss@1.2.3.4:80") << Units{unit("ss@1.2.3.4", 80, "u", "p")};
        QTest::newRow("address runs to the next colon")
            << QStringLiteral("u:p@1.2.3.4:80:90") << Units{unit("1.2.3.4", 80, "u", "p")};
        QTest::newRow("anything after the port digits ignored")
            << QStringLiteral("u:p@1.2.3.4:1080/path?x=1") << Units{unit("1.2.3.4", 1080, "u", "p")};
        QTest::newRow("text before the user name joins it")
            << QStringLiteral("my line u:p@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "my line u", "p")};
        QTest::newRow("at sign in the user name")
            << QStringLiteral("a@b:c@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "a@b", "c")};
        // The user name needs at least one character other than a colon, so no match can start at
        // index 0 and the search moves on to index 1.
        QTest::newRow("leading colon skipped")
            << QStringLiteral(":u:p@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "u", "p")};
        // The search backtracks: no port after "h:", so the match starts after the first colon.
        QTest::newRow("first candidate fails at the port")
            << QStringLiteral("u:p@h:x v:q@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "p@h", "x v:q")};
        // From index 0 the password would be empty, since '@' follows the colon directly. The next
        // start that works is index 2, giving "@b" and "c".
        QTest::newRow("first candidate has an empty password")
            << QStringLiteral("a:@b:c@1.2.3.4:80") << Units{unit("1.2.3.4", 80, "@b", "c")};
        // Blanks are dropped around the pasted line only. Inside the decoded text the line feed,
        // carriage return and U+2028 stay in their fields.
        QTest::newRow("line terminators are ordinary characters")
            << QStringLiteral("u\n:p\u2028@1.2\r.3.4:80")
            << Units{unit(QStringLiteral("1.2\r.3.4"), 80, QStringLiteral("u\n"), QStringLiteral("p\u2028"))};
        QTest::newRow("host name kept as it is")
            << QStringLiteral("u:p@proxy.example:80") << Units{unit("proxy.example", 80, "u", "p")};
        QTest::newRow("empty user name") << QStringLiteral(":p@1.2.3.4:80") << Units{};
        QTest::newRow("empty password") << QStringLiteral("u:@1.2.3.4:80") << Units{};
        QTest::newRow("empty address") << QStringLiteral("u:p@:80") << Units{};
        QTest::newRow("no port digits") << QStringLiteral("u:p@1.2.3.4:") << Units{};
        QTest::newRow("no at sign") << QStringLiteral("u:p:1.2.3.4:80") << Units{};
        QTest::newRow("no colon before the port") << QStringLiteral("u:p@1.2.3.4") << Units{};
        // ECMAScript's \d is ASCII only.
        QTest::newRow("Arabic-Indic port digits") << QStringLiteral("u:p@1.2.3.4:\u0661\u0662") << Units{};
        QTest::newRow("ASCII port digits end at an Arabic-Indic digit")
            << QStringLiteral("u:p@1.2.3.4:12\u0663") << Units{unit("1.2.3.4", 12, "u", "p")};
        QTest::newRow("full-width port digits") << QStringLiteral("u:p@1.2.3.4:\uff18\uff10") << Units{};
    }
    void splitsTheDecodedTextLikeThePattern() {
        QFETCH(QString, decoded);
        QFETCH(Units, expected);
        QCOMPARE(SocksUtil::parseValidConnections(link(decoded.toUtf8())), expected);
    }

    // The port is the decimal value of all its digits, not range-checked but within 64 bits.
    void readsThePortAsA64BitDecimal_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<Units>("expected");

        QTest::newRow("0") << QStringLiteral("0") << Units{unit("1.2.3.4", 0, "u", "p")};
        // A port cut to 16 bits would come out as 4464 (70000 - 65536).
        QTest::newRow("above 65535") << QStringLiteral("70000") << Units{unit("1.2.3.4", 70000, "u", "p")};
        QTest::newRow("99999") << QStringLiteral("99999") << Units{unit("1.2.3.4", 99999, "u", "p")};
        QTest::newRow("leading zeros") << QStringLiteral("0080") << Units{unit("1.2.3.4", 80, "u", "p")};
        QTest::newRow("largest 64-bit value")
            << QStringLiteral("9223372036854775807")
            << Units{unit("1.2.3.4", std::numeric_limits<qint64>::max(), "u", "p")};
        // Overflow drops the link as a whole; the value is neither clamped to the maximum nor
        // wrapped to a negative number.
        QTest::newRow("one beyond 64 bits") << QStringLiteral("9223372036854775808") << Units{};
        QTest::newRow("twenty digits") << QStringLiteral("12345678901234567890") << Units{};
        // This is 2^64, which wraps to 0 in unsigned arithmetic. As port 0 is accepted above, a
        // missed overflow would look like a valid link.
        QTest::newRow("beyond 64 bits unsigned too") << QStringLiteral("18446744073709551616") << Units{};
    }
    void readsThePortAsA64BitDecimal() {
        QFETCH(QString, port);
        QFETCH(Units, expected);
        QCOMPARE(SocksUtil::parseValidConnections(link(("u:p@1.2.3.4:" + port).toUtf8())), expected);
    }

    // A paste of thousands of links keeps every readable one, in order, even with a huge broken
    // link among them.
    void keepsOrderInALargePaste() {
        QStringList pieces;
        Units expected;
        for (int i = 0; i < 5000; ++i) {
            const QString user = QStringLiteral("user%1").arg(i);
            const QString ip = QStringLiteral("127.0.%1.%2").arg(i / 256).arg(i % 256);
            pieces << link(QStringLiteral("%1:pw%2@%3:%4").arg(user).arg(i).arg(ip).arg(1000 + i).toUtf8());
            expected << unit(ip, 1000 + i, user, QStringLiteral("pw%1").arg(i));
            // 3,145,728 letters are a multiple of four, so the added '=' makes the length wrong.
            // Nothing goes into expected for this piece, and the links after it must still be
            // read.
            if (i == 2500)
                pieces << QStringLiteral("socks://") + QString(3 * 1024 * 1024, u'Q') + QStringLiteral("=");
        }
        QCOMPARE(SocksUtil::parseValidConnections(pieces.join(u'\n')), expected);
    }

    // A 10 MB paste: one link whose decoded text makes the search try a start after every colon,
    // between lines of binary junk.
    void readsATenMegabytePaste() {
        constexpr int kPairs = 3'500'000;
        const QByteArray decoded = QByteArray("a:").repeated(kPairs) + "u:p@1.2.3.4:80";
        QString junk;
        // The modulo keeps the characters below the surrogate range. Some of them are line feeds,
        // so a few junk lines do start with "socks:", but "//" never follows.
        for (int i = 0; i < 100'000; ++i)
            junk += QChar(char16_t(i % 0xD800)) + QStringLiteral("socks:");
        const QString paste = junk + u'\n' + link(decoded) + u'\n' + junk;
        // Guards the size the test is meant for if the constants change. The link has about 9.33
        // million characters and the two junk blocks 700,000 each, roughly 10.7 million together.
        QVERIFY(paste.size() > 10'000'000);
        // The leftmost match starts at index 0, so the first "a" is the user name. The password
        // then runs to the first '@', taking the remaining kPairs - 1 pairs and "u:p".
        const QString password = QStringLiteral("a:").repeated(kPairs - 1) + QStringLiteral("u:p");
        QCOMPARE(SocksUtil::parseValidConnections(paste), Units{unit("1.2.3.4", 80, "a", password)});
    }
};

// The Q_OBJECT class is defined in this .cpp file, so its generated moc code has to be included
// below, after the class definition.
VELMO_TEST_MAIN(SocksUtilTest, QCoreApplication)
#include "socks_util_test.moc"
