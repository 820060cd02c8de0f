/*
 * Exercises protectSecret and revealSecret, mostly with a real SodiumDataProtection and its key
 * file on disk, and in two tests with small fakes that need no key. init() deletes the key file
 * and its directory first, so the first non-empty secret a test protects has to make a new key.
 * Tests then alter the stored text or the key file and check the outcome as well as what is left
 * on disk. Failing to protect shows as a DataProtectionError, failing to reveal as std::nullopt.
 * One protection object serves the whole run, so it has to follow changes to the key file instead
 * of relying on a key it read earlier.
 */
#include "platform/data_protection.h"
#include "platform/linux/sodium_data_protection.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>

namespace {

const QString kMarker = QStringLiteral("vp-dp1:");

// Asks a temporary object, so that the free helpers need no access to the fixture. The tests rely
// on this being the path protection_ uses too.
QString keyFilePath() {
    return SodiumDataProtection().keyFilePath();
}

// The mode is set with chmod after writing, because a mode given at creation is narrowed by the
// umask and an existing file would keep its old one.
void writeFile(const QString& path, const QByteArray& bytes, mode_t mode) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A missing or unreadable file gives the same empty array as an empty file, so a caller that
// expects no bytes needs a second check that the file exists.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns 0 when stat fails, which matches none of the modes the tests expect.
mode_t modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    // Drops the file type and keeps the permission bits: a regular file with 0100600 gives 0600.
    return status.st_mode & 07777;
}

// Changes one byte of the protected bytes behind the marker.
QString withFlippedByte(const QString& stored, int index) {
    // Flips a bit in the decoded bytes, not in the text, so the result is still valid Base64 and
    // the damage is left for the authentication to find.
    QByteArray sealed = QByteArray::fromBase64(stored.mid(kMarker.size()).toLatin1());
    // XOR with 1 changes a byte whatever its value. The index has to lie within the decoded bytes.
    sealed[index] = char(sealed[index] ^ 0x01);
    return kMarker + QString::fromLatin1(sealed.toBase64());
}

// Fails the way a protection without a usable key does, so that failedProtectionThrows can watch
// the error pass through protectSecret.
class ThrowingProtection : public DataProtection {
public:
    QByteArray protect(const QByteArray&) override { throw DataProtectionError(QStringLiteral("no key")); }
    std::optional<QByteArray> unprotect(const QByteArray&) override { return std::nullopt; }
};

// Reversing twice gives the input back, so unprotect can reuse protect. Unlike the real protection
// its result is predictable, which lets a test compare the whole stored text.
class ReversingProtection : public DataProtection {
public:
    QByteArray protect(const QByteArray& plain) override {
        QByteArray reversed(plain);
        std::reverse(reversed.begin(), reversed.end());
        return reversed;
    }
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override { return protect(sealed); }
};

} // namespace

// Qt Test runs init() before each test and also before each row of a data-driven one, so no row
// sees the key of the row before.
class DataProtectionTest : public QObject {
    Q_OBJECT

    // This system's protection, one for the whole run as the client has one.
    SodiumDataProtection protection_;

private slots:
    void init() {
        // Removes a symbolic link itself and not its target. This deletes whatever key the current
        // home holds, which is why keyFileIsPrivateAndKept also checks that the path lies under
        // test_support::homeDir().
        QFile::remove(keyFilePath());
        QDir(QFileInfo(keyFilePath()).path()).removeRecursively();
    }

    void roundTrip_data() {
        QTest::addColumn<QString>("plain");
        QTest::newRow("ascii") << "s3cret";
        QTest::newRow("characters the link format allows") << "pa:ss,wo=rd ";
        QTest::newRow("non-latin") << QString::fromUtf8("pässwörd 密码 🔑");
        // QString::fromUtf8 drops a leading byte-order mark, so this row fails if the text is
        // decoded that way without care.
        QTest::newRow("starts with a byte-order mark") << QString(QChar(0xFEFF)) + "x";
        // A secret that happens to begin with the marker must be protected like any other and come
        // back with its marker, not be taken for already protected.
        QTest::newRow("looks like a protected value") << "vp-dp1:AAAA";
        QTest::newRow("long") << QString(10000, QLatin1Char('x'));
    }
    void roundTrip() {
        QFETCH(QString, plain);
        const QString stored = protectSecret(protection_, plain);
        QVERIFY(stored.startsWith(kMarker));
        QVERIFY(!stored.contains(plain));
        // Standard Base64 behind the marker.
        QVERIFY(QByteArray::fromBase64Encoding(stored.mid(kMarker.size()).toLatin1(),
                                               QByteArray::AbortOnBase64DecodingErrors));
        QCOMPARE(revealSecret(protection_, stored), std::optional<QString>(plain));
    }

    void emptySecretStaysEmpty() {
        QCOMPARE(protectSecret(protection_, QString()), QString());
        // The result is an empty secret and not std::nullopt, so a caller can tell "nothing
        // stored" from "cannot be read".
        QCOMPARE(revealSecret(protection_, QString()), std::optional<QString>(QString()));
        // Nothing to protect, so no key is made for it.
        QVERIFY(!QFile::exists(keyFilePath()));
    }

    // Only the exact marker at the very start makes a value a protected one. Everything else is an
    // old plain value and comes back as it is, even if it is valid Base64.
    void plainLegacyValueReadsUnchanged_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("word") << "hunter2";
        QTest::newRow("Base64 without the marker") << "c2VjcmV0";
        QTest::newRow("marker in another case") << "VP-DP1:c2VjcmV0";
        QTest::newRow("marker not at the start") << " vp-dp1:c2VjcmV0";
    }
    void plainLegacyValueReadsUnchanged() {
        QFETCH(QString, stored);
        protectSecret(protection_,
                      QStringLiteral("make a key")); // a key exists, as it would after any protection
        QCOMPARE(revealSecret(protection_, stored), std::optional<QString>(stored));
    }

    void damagedValueRevealsNothing_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("changed nonce") << "flip 0";
        QTest::newRow("changed authentication tag") << "flip 24";
        // The sealed bytes are a 24-byte nonce, a 16-byte tag and the ciphertext, so byte 40 is
        // the first of the ciphertext. With the six letters of "secret" there are 46 bytes in all.
        QTest::newRow("changed ciphertext") << "flip 40";
        // 46 bytes make 64 Base64 characters, the last four of which hold a single byte. Dropping
        // them leaves valid Base64 that is one byte short.
        QTest::newRow("cut short") << "cut";
        // Unlike the empty text, which reveals an empty secret, a marker with nothing behind it
        // counts as damage.
        QTest::newRow("marker only") << "marker only";
        QTest::newRow("not Base64") << "not base64";
        QTest::newRow("non-latin after the marker") << "non-latin";
        // 20 bytes cannot even hold the nonce and the tag, which take 40, so the length has to be
        // checked before the box is opened.
        QTest::newRow("too short for a box") << "short box";
    }
    void damagedValueRevealsNothing() {
        QFETCH(QString, damage);
        const QString good = protectSecret(protection_, QStringLiteral("secret"));
        // Shows that the undamaged value can be read, so that std::nullopt below comes from the
        // damage alone.
        QCOMPARE(revealSecret(protection_, good), std::optional<QString>("secret"));
        QString stored;
        if (damage.startsWith("flip "))
            stored = withFlippedByte(good, damage.mid(5).toInt());
        else if (damage == "cut")
            stored = good.left(good.size() - 4);
        else if (damage == "marker only")
            stored = kMarker;
        else if (damage == "not base64")
            stored = kMarker + "!!!!";
        else if (damage == "non-latin")
            stored = kMarker + QString::fromUtf8("密码");
        else if (damage == "short box")
            stored = kMarker + QString::fromLatin1(QByteArray(20, 'a').toBase64());
        // Catches a row name that no branch above handles, which would leave the text empty and
        // test nothing.
        QVERIFY(!stored.isEmpty());
        QCOMPARE(revealSecret(protection_, stored), std::nullopt);
    }

    void valueOfAnotherKeyRevealsNothing() {
        const QString stored = protectSecret(protection_, QStringLiteral("secret"));
        // Another user's, another computer's or a lost key looks the same from here: a different key.
        QVERIFY(QFile::remove(keyFilePath()));
        QCOMPARE(revealSecret(protection_, stored), std::nullopt);
        QVERIFY2(!QFile::exists(keyFilePath()), "revealing must not make a key");
        // Makes a new key where the old one was. The stored value now fails because the key is
        // wrong, where before it failed because there was none.
        protectSecret(protection_, QStringLiteral("other"));
        QCOMPARE(revealSecret(protection_, stored), std::nullopt);
    }

    // A fresh nonce goes into each value, so equal secrets give different stored texts and
    // comparing those texts says nothing about the secrets. The nonce travels with the value, so
    // both can still be revealed.
    void sameSecretProtectsDifferentlyEachTime() {
        const QString first = protectSecret(protection_, QStringLiteral("secret"));
        const QString second = protectSecret(protection_, QStringLiteral("secret"));
        QVERIFY(first != second);
        QCOMPARE(revealSecret(protection_, first), std::optional<QString>("secret"));
        QCOMPARE(revealSecret(protection_, second), std::optional<QString>("secret"));
    }

    void keyFileIsPrivateAndKept() {
        const QString stored = protectSecret(protection_, QStringLiteral("secret"));
        const QString path = keyFilePath();
        // Both spellings of the home directory are accepted, as it may be reached through a
        // symbolic link that the key path has already resolved.
        QVERIFY(path.startsWith(QFileInfo(test_support::homeDir()).canonicalFilePath()) ||
                path.startsWith(test_support::homeDir()));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(path).path()), mode_t(0700));
        const QByteArray key = fileBytes(path);
        QCOMPARE(key.size(), 32);
        protectSecret(protection_, QStringLiteral("again"));
        // A second protection has to reuse the key: replacing it would make every value stored
        // before unreadable.
        QCOMPARE(fileBytes(path), key);
        // Only the key file is left behind, no temporary file.
        QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QFileInfo(path).fileName()});
        QCOMPARE(revealSecret(protection_, stored), std::optional<QString>("secret"));
    }

    // init() has removed the key, so several of the eight tasks may find none and try to make one
    // at the same moment. If each went on with its own, only the values sealed with the key that
    // ended up in the file could be revealed.
    void simultaneousFirstUsesAgreeOnOneKey() {
        QList<QFuture<QString>> protections;
        for (int i = 0; i < 8; ++i)
            protections << QtConcurrent::run(
                [this, i] { return protectSecret(protection_, QStringLiteral("secret %1").arg(i)); });
        // result() waits for its task, and each value must reveal the text of its own index.
        for (int i = 0; i < 8; ++i)
            QCOMPARE(revealSecret(protection_, protections[i].result()),
                     std::optional<QString>(QStringLiteral("secret %1").arg(i)));
    }

    // Each row breaks one rule: the first three have a private mode but not 32 bytes, the last two
    // have 32 bytes but one read bit too many.
    void untrustworthyKeyFileIsRefusedAndKept_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("mode");
        QTest::newRow("too short") << QByteArray(16, 'k') << 0600;
        QTest::newRow("too long") << QByteArray(33, 'k') << 0600;
        QTest::newRow("empty") << QByteArray() << 0600;
        QTest::newRow("readable by others") << QByteArray(32, 'k') << 0604;
        QTest::newRow("readable by the group") << QByteArray(32, 'k') << 0640;
    }
    void untrustworthyKeyFileIsRefusedAndKept() {
        QFETCH(QByteArray, content);
        QFETCH(int, mode);
        // Makes the directory and a good key first, so the value was readable until the key file
        // was overwritten.
        const QString stored = protectSecret(protection_, QStringLiteral("secret"));
        writeFile(keyFilePath(), content, mode_t(mode));

        try {
            protectSecret(protection_, QStringLiteral("secret"));
            QFAIL("an untrustworthy key file was used");
        } catch (const DataProtectionError& error) {
            QVERIFY2(QString::fromStdString(error.what()).contains(keyFilePath()), error.what());
        }
        // Revealing does not throw for the same key file; it only returns std::nullopt, and the
        // cause has to be asked for separately.
        QCOMPARE(revealSecret(protection_, stored), std::nullopt);
        // Why, for whoever has to tell the user.
        const std::optional<QString> reason = protection_.unavailableReason();
        QVERIFY(reason);
        QVERIFY2(reason->contains(keyFilePath()), qPrintable(*reason));
        // The refused file must stay as it was, since replacing it would destroy a key its owner
        // might still put right. In the empty row it is the mode check that proves the file
        // exists, because modeOf gives 0 for a missing one.
        QCOMPARE(fileBytes(keyFilePath()), content);
        QCOMPARE(modeOf(keyFilePath()), mode_t(mode));
    }

    // A key file restored from a backup with mode 0644 is refused; once it is private again it serves.
    void aRefusedKeyServesAgainOnceItIsPrivate() {
        // A missing key is no reason to report, as the first protection makes one.
        QCOMPARE(protection_.unavailableReason(), std::nullopt); // no key yet
        const QString stored = protectSecret(protection_, QStringLiteral("secret"));
        QCOMPARE(protection_.unavailableReason(), std::nullopt);
        QCOMPARE(::chmod(QFile::encodeName(keyFilePath()).constData(), 0644), 0);
        QCOMPARE(revealSecret(protection_, stored), std::nullopt);
        const std::optional<QString> reason = protection_.unavailableReason();
        QVERIFY(reason && reason->contains(QStringLiteral("chmod 600")));

        QCOMPARE(::chmod(QFile::encodeName(keyFilePath()).constData(), 0600), 0);
        // The same object accepts the key again without a restart, so a refusal must not be
        // remembered.
        QCOMPARE(protection_.unavailableReason(), std::nullopt);
        QCOMPARE(revealSecret(protection_, stored), std::optional<QString>("secret"));
    }

    void symbolicLinkAsKeyFileIsRefused() {
        const QString target = QDir(test_support::homeDir()).filePath("elsewhere.key");
        // The target has the right size and mode, which leaves the link as the only reason to
        // refuse it.
        writeFile(target, QByteArray(32, 'k'), 0600);
        // init() removed this directory, and QFile::link does not create it.
        QDir().mkpath(QFileInfo(keyFilePath()).path());
        QVERIFY(QFile::link(target, keyFilePath()));
        QVERIFY_THROWS_EXCEPTION(DataProtectionError, protectSecret(protection_, QStringLiteral("secret")));
        QCOMPARE(fileBytes(target), QByteArray(32, 'k'));
    }

    void theGivenProtectionIsUsed() {
        ReversingProtection reversing;
        const QString stored = protectSecret(reversing, QStringLiteral("abc"));
        // std::nullopt becomes an empty text here, which then fails the comparison with "abc".
        const QString reveal = revealSecret(reversing, stored).value_or(QString());
        QCOMPARE(stored, kMarker + QString::fromLatin1(QByteArray("cba").toBase64()));
        QCOMPARE(reveal, QStringLiteral("abc"));
        // No key file may appear, or the real protection was used besides the given one.
        QVERIFY(!QFile::exists(keyFilePath()));
    }

    // The error has to reach the caller: a returned value could be stored as if it were protected.
    void failedProtectionThrows() {
        ThrowingProtection throwing;
        bool thrown = false;
        try {
            protectSecret(throwing, QStringLiteral("abc"));
        } catch (const DataProtectionError&) {
            thrown = true;
        }
        QVERIFY(thrown);
    }
};

VELMO_TEST_MAIN(DataProtectionTest, QCoreApplication)
#include "data_protection_test.moc"
