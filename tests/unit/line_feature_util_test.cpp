/*
 * Pins the text that LineFeatureUtil::generateLineFeature makes of an address, a port and
 * credentials. The dotted parts are read as one number in base 256, written with at least 32 bits
 * and followed by the port with at least 16; the bits are cut into groups of six from the left,
 * each giving one Base64 character, and every other code unit of the credentials is appended. Each
 * _data slot feeds its rows to the test of the same name. The remaining tests cover the error text
 * and the length limit.
 */
#include "test_support.h"

#include "models/line/connection_unit.h"
#include "utils/line_feature_util.h"

#include <QCoreApplication>
#include <QtTest>

#include <limits>

class LineFeatureUtilTest : public QObject {
    Q_OBJECT

private slots:
    // The address-and-port part alone (no credentials), against values worked out by hand and by an
    // independent big-integer calculation.
    void encodesAddressAndPortBits_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("expected");

        // The bytes 01 02 03 04 04 38 are 48 bits, which makes eight characters with nothing left
        // over.
        QTest::newRow("1.2.3.4:1080") << "1.2.3.4" << qint64(1080) << "AQIDBAQ4";
        // 70000 needs 17 bits, 49 with the address: eight full groups and a single bit for the
        // ninth character.
        QTest::newRow("17-bit port adds a one-bit chunk") << "1.2.3.4" << qint64(70000) << "AQIDBIi4A";
        QTest::newRow("all zero") << "0.0.0.0" << qint64(0) << "AAAAAAAA";
        QTest::newRow("all ones") << "255.255.255.255" << qint64(65535) << "////////";
        QTest::newRow("port 0") << "1.2.3.4" << qint64(0) << "AQIDBAAA";
        QTest::newRow("three parts") << "1.2.3" << qint64(1080) << "AAECAwQ4";
        QTest::newRow("one part") << "0" << qint64(0) << "AAAAAAAA";
        QTest::newRow("part above 255 carries") << "1.2.3.256" << qint64(1080) << "AQIEAAQ4";
        QTest::newRow("the address it carries into") << "1.2.4.0" << qint64(1080) << "AQIEAAQ4";
        QTest::newRow("leading zeros") << "001.002.003.004" << qint64(1080) << "AQIDBAQ4";
        // The number is a 1 bit followed by four whole bytes. Beyond 32 bits no zeros are put in
        // front to fill up a byte.
        QTest::newRow("five parts: 33 address bits") << "1.2.3.4.5" << qint64(1080) << "gQGCAoIcA";
        QTest::newRow("nine parts: beyond 64 bits") << "1.2.3.4.5.6.7.8.9" << qint64(443) << "gQGCAoMDhASA3D";
        // 256 + 4294967295 is 2^32 + 255: a 33-bit number whose low word is 0x000000FF.
        QTest::newRow("part that carries into a new 32-bit word")
            << "1.4294967295" << qint64(0) << "gAAAf4AAA";
        QTest::newRow("carry through a word of ones")
            << "255.255.255.255.4294967295" << qint64(1) << "gH///3+AAB";
        // 256 + 2^64 takes 65 bits, so neither the part nor the sum fits a 64-bit integer.
        QTest::newRow("part of 2^64") << "1.18446744073709551616" << qint64(1080) << "gAAAAAAAAIACHA";
        QTest::newRow("one part of 26 digits")
            << "99999999999999999999999999" << qint64(0) << "pW+luZAZpcf///4AAA";
        // 2^63 - 1 takes 63 bits, 95 with the address: fifteen groups of six and the rest 11111.
        // That rest is read as the number 31, the letter f, and not filled up with zeros on the
        // right.
        QTest::newRow("largest port")
            << "127.0.0.1" << std::numeric_limits<qint64>::max() << "fwAAAf/////////f";
    }
    void encodesAddressAndPortBits() {
        QFETCH(QString, ip);
        QFETCH(qint64, port);
        QFETCH(QString, expected);
        QCOMPARE(LineFeatureUtil::generateLineFeature(ConnectionUnit(ip, port, {}, {})), expected);
    }

    // Every other UTF-16 code unit of user name and password, taken as one text.
    void appendsEveryOtherCredentialCodeUnit_data() {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("expected");

        // Positions 0, 2, 4, 6 and 8 of "abcdewxyz" are a, c, e, x and z; the password does not
        // start a new count.
        QTest::newRow("5 + 4 characters give 5") << "abcde"
                                                 << "wxyz"
                                                 << "AQIDBAQ4acexz";
        QTest::newRow("odd total rounds up") << "ab"
                                             << "c"
                                             << "AQIDBAQ4ac";
        QTest::newRow("one character") << "u"
                                       << ""
                                       << "AQIDBAQ4u";
        QTest::newRow("non-ASCII in the BMP")
            << QStringLiteral("J\u00fcrgen") << "pw" << QStringLiteral("AQIDBAQ4Jrep");
        // U+1F600 is two code units; position 2 falls after the pair, so only its high half is taken.
        QTest::newRow("character outside the BMP in the user name")
            << QStringLiteral("\U0001F600b") << "c" << QStringLiteral("AQIDBAQ4") + QChar(0xD83D) + u'b';
        // The code units are a, D83D and DE00. Positions 0 and 2 leave a lone low half, which is
        // why the expected text is built from a QChar.
        QTest::newRow("character outside the BMP in the password")
            << "a" << QStringLiteral("\U0001F600") << QStringLiteral("AQIDBAQ4a") + QChar(0xDE00);
    }
    void appendsEveryOtherCredentialCodeUnit() {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QString, expected);
        QCOMPARE(LineFeatureUtil::generateLineFeature(ConnectionUnit("1.2.3.4", 1080, username, password)),
                 expected);
    }

    void refusesAddressesThatAreNotDecimalParts_data() {
        QTest::addColumn<QString>("ip");
        QTest::addColumn<qint64>("port");

        QTest::newRow("host name") << "proxy.example" << qint64(80);
        QTest::newRow("empty address") << "" << qint64(80);
        QTest::newRow("two dots in a row") << "1..2.3" << qint64(80);
        QTest::newRow("trailing dot") << "1.2.3.4." << qint64(80);
        QTest::newRow("leading dot") << ".1.2.3" << qint64(80);
        QTest::newRow("took in the at sign") << "ss@1.2.3.4" << qint64(80);
        QTest::newRow("leading blank") << " 1.2.3.4" << qint64(80);
        QTest::newRow("blank in a part") << "1.2. 3.4" << qint64(80);
        // Common number parsers accept a sign or a leading blank, so these rows hold only if the
        // characters themselves are checked.
        QTest::newRow("plus sign") << "+1.2.3.4" << qint64(80);
        QTest::newRow("minus sign") << "-1.2.3.4" << qint64(80);
        QTest::newRow("hexadecimal") << "0x7f.0.0.1" << qint64(80);
        // A digit to Unicode, and so to QChar::isDigit, but not one of 0 to 9.
        QTest::newRow("Arabic-Indic digit") << QStringLiteral("1.2.3.\u0664") << qint64(80);
        QTest::newRow("IPv6") << "::1" << qint64(80);
        // Port 0 is accepted above; the refusal starts below it.
        QTest::newRow("negative port") << "1.2.3.4" << qint64(-1);
        // 512 * 2 + 1 is 1025 characters, one more than the 1024 that
        // fingerprintsTheLongestAcceptedAddress gets through.
        QTest::newRow("longer than any host address")
            << QStringLiteral("1.").repeated(512) + QStringLiteral("1") << qint64(80);
    }
    void refusesAddressesThatAreNotDecimalParts() {
        QFETCH(QString, ip);
        QFETCH(qint64, port);
        QVERIFY_THROWS_EXCEPTION(LineFeatureError,
                                 LineFeatureUtil::generateLineFeature(ConnectionUnit(ip, port, "u", "p")));
    }

    // The failure reaches the error log; an address can hold part of a password (u:p@ss@1.2.3.4).
    void errorTextDoesNotQuoteTheAddress() {
        try {
            LineFeatureUtil::generateLineFeature(ConnectionUnit("secret@1.2.3.4", 80, "u", "p"));
            // Without this, a call that no longer throws would let the test pass with nothing
            // checked.
            QFAIL("no exception");
        } catch (const LineFeatureError& error) {
            QVERIFY(!QString::fromUtf8(error.what()).contains(QStringLiteral("secret")));
            QVERIFY(QString::fromUtf8(error.what()).contains(QStringLiteral("address")));
        }
    }

    // The longest accepted address has 512 parts: 4,089 address bits plus 16 port bits, 685 characters.
    void fingerprintsTheLongestAcceptedAddress() {
        const QString ip = QStringLiteral("1.").repeated(511) + QStringLiteral("10");
        QCOMPARE(ip.size(), 1024);
        const QString feature = LineFeatureUtil::generateLineFeature(ConnectionUnit(ip, 0, {}, {}));
        QCOMPARE(feature.size(), 685);
        // Bits 1 00000001 00000001 ... 00001010, then 16 zero port bits.
        QVERIFY(feature.startsWith(QStringLiteral("gICAgI")));
        // 4105 bits are 684 groups of six and one bit, the final A. The Q holds 010, the end of
        // the part 10, and the first three zero bits of the port.
        QVERIFY(feature.endsWith(QStringLiteral("ICAhQAAA")));
    }
};

VELMO_TEST_MAIN(LineFeatureUtilTest, QCoreApplication)
#include "line_feature_util_test.moc"
