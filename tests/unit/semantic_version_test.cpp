/*
 * Feeds pairs of version texts through SemanticVersion::parse and compareSemanticVersions and
 * checks the sign of the result, then feeds malformed texts that parse must refuse. Qt Test joins
 * a table to its check by name: precedence_data() builds the rows and precedence() runs once per
 * row, and invalidForms works the same way. Rows share no state, so one can be added or moved
 * without touching the others. Versions that compare as equal need not have the same text.
 */
#include "test_support.h"
#include "utils/semantic_version.h"

class SemanticVersionTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void precedence_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("expected"); // sign of compare(a, b)

        QTest::newRow("equal releases") << "1.2.0"
                                        << "1.2.0" << 0;
        // Compared as text, "10" would sort before "2" because '1' comes before '2'; as numbers 10
        // is larger.
        QTest::newRow("minor as a number, not as text") << "1.10.0"
                                                        << "1.2.0" << 1;
        QTest::newRow("major before minor") << "2.0.0"
                                            << "1.99.99" << 1;
        QTest::newRow("patch") << "1.2.3"
                               << "1.2.4" << -1;
        QTest::newRow("pre-release below its release") << "1.2.0-beta"
                                                       << "1.2.0" << -1;
        QTest::newRow("pre-release of the next patch above") << "1.2.1-beta"
                                                             << "1.2.0" << 1;
        QTest::newRow("alpha.1 below alpha.beta") << "1.0.0-alpha.1"
                                                  << "1.0.0-alpha.beta" << -1;
        QTest::newRow("numeric identifiers as numbers") << "1.0.0-rc.10"
                                                        << "1.0.0-rc.9" << 1;
        QTest::newRow("number below any other identifier") << "1.0.0-1"
                                                           << "1.0.0-a" << -1;
        // Upper case sorts before lower case: 'B' is 66 and 'a' is 97, so Beta is the lower one
        // here.
        QTest::newRow("identifiers by character codes") << "1.0.0-Beta"
                                                        << "1.0.0-alpha" << -1;
        // Only the first hyphen separates the pre-release. "alpha-2" is then a single identifier,
        // compared as characters.
        QTest::newRow("hyphen inside an identifier") << "1.0.0-alpha-2"
                                                     << "1.0.0-alpha-1" << 1;
        // Comparison stops when the shorter list runs out: alpha equals alpha, and the extra 1
        // does not count. The Semantic Versioning rules would rank the longer list higher.
        QTest::newRow("prefix list counts equal") << "1.0.0-alpha"
                                                  << "1.0.0-alpha.1" << 0;
        QTest::newRow("prefix list counts equal, reversed") << "1.0.0-beta.2.x"
                                                            << "1.0.0-beta.2" << 0;
        QTest::newRow("differing after a shared prefix") << "1.0.0-beta.2"
                                                         << "1.0.0-beta.11" << -1;
        QTest::newRow("build metadata ignored") << "1.2.0+45"
                                                << "1.2.0+7" << 0;
        QTest::newRow("build metadata ignored with pre-release") << "1.2.0-rc.1+x.y"
                                                                 << "1.2.0-rc.1" << 0;
        // The build part has to go before the pre-release is judged: 1.2.0-beta+1 is still
        // 1.2.0-beta, below 1.2.0.
        QTest::newRow("build metadata does not make a release") << "1.2.0-beta+1"
                                                                << "1.2.0" << -1;
        QTest::newRow("missing patch is 0") << "1.2"
                                            << "1.2.0" << 0;
        QTest::newRow("missing minor and patch are 0") << "2"
                                                       << "2.0.0" << 0;
        QTest::newRow("missing patch still below the next patch") << "1.2"
                                                                  << "1.2.1" << -1;
        QTest::newRow("fourth number ignored") << "1.2.3.4"
                                               << "1.2.3" << 0;
        QTest::newRow("fourth number does not outweigh the third") << "1.2.3.9"
                                                                   << "1.2.4.0" << -1;
        // 010 counts as 10, which is above 9. Comparing character by character would stop at '0'
        // against '9' and give the opposite sign.
        QTest::newRow("leading zeros do not lengthen a number") << "1.010.0"
                                                                << "1.9.0" << 1;
        // Both numbers lie past 18446744073709551615, the largest unsigned 64-bit value, and
        // differ by one. Clamped to that limit or held as doubles they would come out equal.
        QTest::newRow("beyond 64 bits") << "1.18446744073709551617.0"
                                        << "1.18446744073709551616.0" << 1;
        QTest::newRow("longer huge number is larger") << "100000000000000000000000.0.0"
                                                      << "99999999999999999999999.0.0" << 1;
        QTest::newRow("huge pre-release numbers") << "1.0.0-rc.99999999999999999999999"
                                                  << "1.0.0-rc.100000000000000000000000" << -1;
        QTest::newRow("leading zeros in a numeric identifier") << "1.0.0-rc.007"
                                                               << "1.0.0-rc.7" << 0;
    }

    void precedence() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, expected);
        const std::optional<SemanticVersion> left = SemanticVersion::parse(a);
        const std::optional<SemanticVersion> right = SemanticVersion::parse(b);
        // A failed check returns from the function, so the optionals are dereferenced below only
        // when both texts were parsed.
        QVERIFY2(left, qPrintable(a));
        QVERIFY2(right, qPrintable(b));
        const int order = compareSemanticVersions(*left, *right);
        // Reduces any positive or negative result to 1 or -1, so the rows fix the sign and not the
        // size: 5 gives 1 - 0 = 1, and -5 gives 0 - 1 = -1.
        QCOMPARE((order > 0) - (order < 0), expected);
        // Swapping the arguments must flip the sign, so every row also tests its mirror image and
        // needs no second entry. Equal rows stay at 0.
        const int reversed = compareSemanticVersions(*right, *left);
        QCOMPARE((reversed > 0) - (reversed < 0), -expected);
    }

    void invalidForms_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("a word") << "latest";
        QTest::newRow("leading v") << "v1.2.0";
        QTest::newRow("trailing dot") << "1.2.";
        QTest::newRow("empty number") << "1..2";
        QTest::newRow("blank inside") << "1.2 .0";
        QTest::newRow("surrounding blanks") << " 1.2.0 ";
        // Kept apart from the blanks because a regular expression ending in $ can match just
        // before a final newline.
        QTest::newRow("trailing newline") << "1.2.0\n";
        QTest::newRow("empty pre-release") << "1.2.0-";
        QTest::newRow("empty pre-release identifier") << "1.2.0-alpha..1";
        QTest::newRow("empty build") << "1.2.0+";
        QTest::newRow("pre-release with another character") << "1.2.0-beta_1";
        // U+0662 is a decimal digit to Unicode, and QChar::isDigit() accepts it; a version number
        // takes 0 to 9 alone.
        QTest::newRow("non-ASCII digit") << QString::fromUtf8("1.\u0662.0");
        QTest::newRow("a letter in a number") << "1.2a.0";
        QTest::newRow("negative number") << "-1.2.0";
    }

    void invalidForms() {
        QFETCH(QString, text);
        QVERIFY(!SemanticVersion::parse(text));
    }
};

VELMO_TEST_MAIN(SemanticVersionTest, QCoreApplication)
#include "semantic_version_test.moc"
