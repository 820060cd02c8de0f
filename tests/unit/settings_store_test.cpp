/*
 * Tests SettingsStore and the typed handles on top of it against real files in temporary folders.
 * The store tests prepare the main file and the backup, open a store, wait for its saves and
 * compare values, signals, log lines and the bytes on disk. The handle tests share the one global
 * store, which initTestCase() opens before any of them runs. Values written there stay for later
 * tests, so each test writes the keys it depends on first; the untouched defaults are recorded
 * once, right after opening.
 */
#include "platform/data_protection.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/package_info.h"
#include "test_support.h"
#include "utils/commons.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

const QString kContainer = QStringLiteral("VelmoProxy");
// Compared with the captured lines as a whole, so the wording and the [DEBUG] prefix must match to
// the letter.
const QString kCorrupted = QStringLiteral("[DEBUG] Corrupted box, recovering backup file");
const QString kUnrecoverable = QStringLiteral("[DEBUG] Can not recover Corrupted box");
// Stands for "no such file" in the tables.
const QByteArray kMissing = QByteArrayLiteral("<missing>");

// QJsonObject keeps its keys sorted, so equal objects give equal bytes whatever order their values
// were inserted in. That is what lets the tests compare whole files.
QByteArray compact(const QJsonObject& values) {
    return QJsonDocument(values).toJson(QJsonDocument::Compact);
}

// Text that does not parse gives an empty object without any error, so a typing mistake in a
// literal shows up only as a failed comparison.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

// Tells a missing file from an empty one by returning the kMissing marker. A path that exists but
// cannot be opened, such as a folder, gives empty bytes.
QByteArray fileBytes(const QString& path) {
    QFile file(path);
    if (!file.exists())
        return kMissing;
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes nothing for kMissing, so the file stays absent. A failed check in here leaves this helper
// alone: the test is marked as failed, but the calling function goes on.
void putFile(const QString& path, const QByteArray& bytes) {
    if (bytes == kMissing)
        return;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList debugLines(const commons::CaptureLogOutput& capture) {
    return capture.lines().filter(QRegularExpression(QStringLiteral("^\\[DEBUG\\]")));
}

// One settings folder per test: the store's three files inside it.
struct Folder {
    // The folder is deleted together with this object. The tests declare it before the store, so
    // that the store is destroyed first.
    QTemporaryDir dir;
    QString path() const { return dir.path(); }
    QString file() const { return dir.filePath(kContainer + ".gs"); }
    QString backup() const { return dir.filePath(kContainer + ".bak"); }
    QString damagedCopy() const { return dir.filePath(kContainer + ".gs.corrupt"); }
};

// Opening can cause a save of its own, for example on a first start. Waiting for that as well
// gives the test a settled file and keeps this save out of a signal spy created afterwards.
void openAndSettle(SettingsStore& store, const QString& folder) {
    QCoro::waitFor(store.open(kContainer, folder));
    QCoro::waitFor(store.whenFlushed());
}

// The protection the client's settings use, on this test's home.
DataProtection& systemProtection() {
    // Created on the first call and kept until the program ends, so every handle made through this
    // function works with the same protection object.
    static SodiumDataProtection protection;
    return protection;
}

// The value of a key as its handle reads it.
QJsonValue readThroughHandle(const QString& key) {
    if (key == "agreedPrivacy")
        return settings::agreedPrivacy().read();
    if (key == "deviceId")
        return settings::deviceId().read();
    if (key == "connectedTime")
        return QJsonValue(settings::connectedTime().read());
    if (key == "lastConnectedLine")
        return settings::lastConnectedLine(systemProtection()).read();
    if (key == "accReportId")
        return settings::accReportId().read();
    if (key == "ignoredVersion")
        return settings::ignoredVersion().read();
    // Ends the program, which is why no return follows. A key added to kAllKeys without a branch
    // above stops the run here, already in initTestCase().
    qFatal("unknown key %s", qPrintable(key));
}

const QStringList kAllKeys = {"agreedPrivacy",     "deviceId",    "connectedTime",
                              "lastConnectedLine", "accReportId", "ignoredVersion"};

// The password is the one field the tests vary; the rest is fixed so that whole objects can be
// compared. The endTime does not fit into 32 bits and is therefore written as qint64.
QJsonObject sampleLine(const QString& password) {
    return QJsonObject{{"id", 3},
                       {"ip", "10.1.2.3"},
                       {"port", 1080},
                       {"username", "alice"},
                       {"password", password},
                       {"feature", "f1"},
                       {"ipKind", 1},
                       {"endTime", qint64(1893456000000)}};
}

// Stands in for a protection whose key cannot be used: protecting throws, and unprotecting finds
// nothing.
class ThrowingProtection : public DataProtection {
public:
    QByteArray protect(const QByteArray&) override {
        throw DataProtectionError(QStringLiteral("the key file is refused"));
    }
    std::optional<QByteArray> unprotect(const QByteArray&) override { return std::nullopt; }
};

} // namespace

class SettingsStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before all the tests. The defaults have to be read here, while the
    // global store is still empty, because later tests write to the same keys.
    void initTestCase() {
        QVERIFY(globalFolder_.isValid());
        QCoro::waitFor(SettingsStore::global().open(kContainer, globalFolder_.path()));
        for (const QString& key : kAllKeys)
            neverWritten_.insert(key, readThroughHandle(key));
    }

    // --- opening and recovery ---

    void openReadsOrRecovers_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("backup");
        QTest::addColumn<QJsonObject>("expected");
        // The exact debug lines expected, in order. An empty list also means that no damaged copy
        // may appear.
        QTest::addColumn<QStringList>("reports");
        // True when opening by itself has to save both files, false when it must leave them
        // untouched.
        QTest::addColumn<bool>("rewritten");

        const QByteArray goodBackup = "{\"agreedPrivacy\":true,\"deviceId\":\"from-backup\"}";
        const QJsonObject backupValues = object(goodBackup);
        const QStringList damaged{kCorrupted};
        const QStringList lost{kCorrupted, kUnrecoverable};

        QTest::newRow("first start") << kMissing << kMissing << QJsonObject() << QStringList() << true;
        QTest::newRow("empty file") << QByteArray() << kMissing << QJsonObject() << QStringList() << true;
        // An empty file is a fresh store, as the client has always treated it.
        QTest::newRow("empty file beside a backup")
            << QByteArray() << goodBackup << QJsonObject() << QStringList() << true;
        // A sound file is left alone: opening does not save, and the missing backup is not created
        // either.
        QTest::newRow("good file") << QByteArray("{\"deviceId\":\"d1\",\"connectedTime\":5}") << kMissing
                                   << object("{\"deviceId\":\"d1\",\"connectedTime\":5}") << QStringList()
                                   << false;
        QTest::newRow("good file with non-ASCII text")
            << QString::fromUtf8("{\"deviceId\":\"ü密\"}").toUtf8() << kMissing
            << QJsonObject{{"deviceId", QString::fromUtf8("ü密")}} << QStringList() << false;

        // The bytes ff and fe cannot occur in UTF-8, so this file is damaged although its JSON
        // structure is complete.
        QTest::newRow("invalid UTF-8, good backup")
            << QByteArray("{\"deviceId\":\"\xff\xfe\"}") << goodBackup << backupValues << damaged << true;
        // Valid JSON is not enough: the top level must be an object, so an array or a bare string
        // counts as damage.
        QTest::newRow("JSON array, good backup")
            << QByteArray("[1,2]") << goodBackup << backupValues << damaged << true;
        QTest::newRow("JSON string, good backup")
            << QByteArray("\"x\"") << goodBackup << backupValues << damaged << true;
        QTest::newRow("truncated object, good backup") << QByteArray("{\"agreedPrivacy\":true,\"device")
                                                       << goodBackup << backupValues << damaged << true;
        // Unlike a file of zero bytes, which is a fresh store, a file holding nothing but
        // whitespace counts as damaged and the backup is used.
        QTest::newRow("whitespace only, good backup")
            << QByteArray(" \n") << goodBackup << backupValues << damaged << true;
        QTest::newRow("damaged, backup padded with whitespace")
            << QByteArray("{") << "\n  " + goodBackup + "\n\n"
            << backupValues << damaged << true;

        // A null, empty, blank or missing backup counts as an empty store, not as a second damage,
        // so these four rows expect the first report alone.
        QTest::newRow("damaged, backup null")
            << QByteArray("{") << QByteArray(" null ") << QJsonObject() << damaged << true;
        QTest::newRow("damaged, empty backup")
            << QByteArray("{") << QByteArray() << QJsonObject() << damaged << true;
        QTest::newRow("damaged, blank backup")
            << QByteArray("{") << QByteArray(" \t\n") << QJsonObject() << damaged << true;
        QTest::newRow("damaged, missing backup")
            << QByteArray("{") << kMissing << QJsonObject() << damaged << true;
        // With both files unusable the store still opens, empty, and logs the second line after
        // the first.
        QTest::newRow("damaged, truncated backup")
            << QByteArray("{") << QByteArray("{\"a\":") << QJsonObject() << lost << true;
        QTest::newRow("damaged, backup array")
            << QByteArray("{") << QByteArray("[]") << QJsonObject() << lost << true;
        // The byte c3 opens a two-byte sequence, but 28 is a plain '(' and cannot continue it, so
        // the backup fails as UTF-8.
        QTest::newRow("damaged, backup invalid UTF-8")
            << QByteArray("{") << QByteArray("{\"a\":\"\xc3\x28\"}") << QJsonObject() << lost << true;
    }
    void openReadsOrRecovers() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, backup);
        QFETCH(QJsonObject, expected);
        QFETCH(QStringList, reports);
        QFETCH(bool, rewritten);

        Folder folder;
        putFile(folder.file(), file);
        putFile(folder.backup(), backup);
        // The capture and the spy must exist before the store is opened, since the reports and the
        // save to be counted happen during opening.
        commons::CaptureLogOutput capture;
        SettingsStore store;
        QSignalSpy flushes(&store, &SettingsStore::flushFinished);

        openAndSettle(store, folder.path());

        QVERIFY(store.isOpen());
        QCOMPARE(debugLines(capture), reports);
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QCOMPARE(store.read(it.key()), it.value());
        // Also covers rows that expect no deviceId: both sides are then undefined, which proves
        // that nothing leaked in from a damaged file or an ignored backup.
        QVERIFY(store.read("deviceId") == expected.value("deviceId"));
        if (rewritten) {
            // Recovery costs a single save, and that save brings the file and the backup to the
            // same bytes.
            QCOMPARE(flushes.count(), 1);
            QCOMPARE(fileBytes(folder.file()), compact(expected));
            QCOMPARE(fileBytes(folder.backup()), compact(expected));
        } else {
            // The bytes are compared with what was put there, and a missing backup must still be
            // missing: fileBytes() then returns the same marker the row holds.
            QCOMPARE(flushes.count(), 0);
            QCOMPARE(fileBytes(folder.file()), file);
            QCOMPARE(fileBytes(folder.backup()), backup);
        }
        // The damaged file is kept as it was before the recovery replaced it.
        QCOMPARE(fileBytes(folder.damagedCopy()), reports.isEmpty() ? kMissing : file);
    }

    // Runs three starts on one folder: damaged, sound, damaged again. The copy must change on the
    // first and third and survive the second. The inner blocks destroy each store before the next
    // one opens the same files.
    void damagedCopyHoldsTheLatestDamage() {
        Folder folder;
        putFile(folder.file(), "damage one");
        {
            SettingsStore store;
            openAndSettle(store, folder.path());
        }
        QCOMPARE(fileBytes(folder.damagedCopy()), QByteArray("damage one"));
        {
            // A sound start leaves the copy alone.
            SettingsStore store;
            openAndSettle(store, folder.path());
            store.write("deviceId", "d");
            QCoro::waitFor(store.whenFlushed());
        }
        QCOMPARE(fileBytes(folder.damagedCopy()), QByteArray("damage one"));
        // Damages only the main file. The backup still holds the value written by the second
        // start, which is where the third one gets "d" from.
        putFile(folder.file(), "[\"damage two\"]");
        {
            SettingsStore store;
            openAndSettle(store, folder.path());
            QCOMPARE(store.read("deviceId"), QJsonValue("d")); // from the backup
        }
        QCOMPARE(fileBytes(folder.damagedCopy()), QByteArray("[\"damage two\"]"));
    }

    void unusableFolderStillOpens_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::newRow("the folder's parent is a file") << "parent is a file";
        QTest::newRow("a folder where the file belongs") << "file is a folder";
    }
    void unusableFolderStillOpens() {
        QFETCH(QString, obstacle);
        Folder folder;
        QString settingsFolder = folder.path();
        if (obstacle == "parent is a file") {
            putFile(folder.dir.filePath("blocker"), "not a folder");
            // No folder can be created below a plain file, whatever rights the user has, so
            // neither reading nor saving can work here.
            settingsFolder = folder.dir.filePath("blocker/Documents");
        } else {
            // A folder takes the name of the settings file, so the file can be neither read nor
            // replaced while the folder around it is usable.
            QVERIFY(QDir().mkdir(folder.file()));
        }
        SettingsStore store;
        QSignalSpy flushes(&store, &SettingsStore::flushFinished);

        openAndSettle(store, settingsFolder);
        QVERIFY(store.isOpen());
        QVERIFY(store.read("deviceId").isUndefined());

        store.write("deviceId", "in memory");
        QCoro::waitFor(store.whenFlushed());
        // Opening may have added a failed flush of its own, so the number is left open and the
        // last signal, the one for the write above, is the one looked at.
        QVERIFY(!flushes.isEmpty());
        QCOMPARE(flushes.last().at(0).toBool(), false);
        // A failed save does not take the value back: the store goes on serving it from memory.
        QCOMPARE(store.read("deviceId"), QJsonValue("in memory"));
    }

    // --- writing ---

    void tenWritesInOneTurnAreOneFileWrite() {
        Folder folder;
        SettingsStore store;
        // The spies come after this call, so the save made by the first start is not among the
        // counted ones.
        openAndSettle(store, folder.path());
        QSignalSpy flushes(&store, &SettingsStore::flushFinished);
        QSignalSpy changes(&store, &SettingsStore::changed);

        QJsonObject expected;
        for (int i = 0; i < 10; ++i) {
            const QString key = QStringLiteral("key%1").arg(i);
            store.write(key, i);
            expected.insert(key, i);
            // A written value can be read back at once, before anything reaches the disk.
            QCOMPARE(store.read(key), QJsonValue(i));
        }
        // Every write is announced by its own signal, even though the ten share one save. Index 3
        // is the fourth write, key3.
        QCOMPARE(changes.count(), 10);
        QCOMPARE(changes.at(3).at(0).toString(), QStringLiteral("key3"));
        // The file follows only when this turn of the event loop is over.
        QCOMPARE(fileBytes(folder.file()), QByteArray("{}"));

        QCoro::waitFor(store.whenFlushed());
        QCOMPARE(flushes.count(), 1);
        QCOMPARE(flushes.at(0).at(0).toBool(), true);
        QCOMPARE(fileBytes(folder.file()), compact(expected));
        QCOMPARE(fileBytes(folder.backup()), compact(expected));

        // Once a flush is over, the next write has to schedule a new one, and writing an existing
        // key replaces its value: key0 goes from 0 to 100.
        store.write("key0", 100);
        expected.insert("key0", 100);
        QCoro::waitFor(store.whenFlushed());
        QCOMPARE(flushes.count(), 2);
        QCOMPARE(fileBytes(folder.file()), compact(expected));
    }

    void flushesOfSeveralTurnsLandInOrder() {
        Folder folder;
        SettingsStore store;
        openAndSettle(store, folder.path());
        QSignalSpy flushes(&store, &SettingsStore::flushFinished);
        // A payload of 200000 characters makes each save take longer, so that a later flush is
        // more likely to meet an unfinished earlier one.
        const QString big(200000, QLatin1Char('x'));

        for (int turn = 1; turn <= 6; ++turn) {
            store.write("turn", turn);
            store.write("payload", big + QString::number(turn));
            // Ends the turn: its flush starts while the earlier ones may still be writing.
            QCoreApplication::processEvents();
        }
        QCoro::waitFor(store.whenFlushed());

        // Six turns give six flushes: saves are merged within a turn but not across turns.
        QCOMPARE(flushes.count(), 6);
        for (const QList<QVariant>& flush : flushes)
            QCOMPARE(flush.at(0).toBool(), true);
        const QJsonObject saved = QJsonDocument::fromJson(fileBytes(folder.file())).object();
        // Were an older save to finish last, the file would hold a turn below 6. The payload ends
        // in the turn number, so it must agree with it.
        QCOMPARE(saved.value("turn"), QJsonValue(6));
        QCOMPARE(saved.value("payload"), QJsonValue(big + "6"));
        // The backup must end at the same last save as the file.
        QCOMPARE(fileBytes(folder.backup()), fileBytes(folder.file()));
    }

    // Makes one save fail, clears the obstacle and checks that the next save also carries the
    // value the failed one could not store.
    void failedFlushIsRepairedByTheNext() {
        Folder folder;
        SettingsStore store;
        openAndSettle(store, folder.path());
        QSignalSpy flushes(&store, &SettingsStore::flushFinished);
        commons::CaptureLogOutput capture;

        // Nothing can replace a folder standing where the file belongs (this holds for root as well).
        QVERIFY(QFile::remove(folder.file()));
        // Opening has created the settings file, so it had to be removed first to make room for a
        // folder of the same name.
        QVERIFY(QDir().mkdir(folder.file()));
        store.write("deviceId", "kept in memory");
        QCoro::waitFor(store.whenFlushed());
        QCOMPARE(flushes.count(), 1);
        QCOMPARE(flushes.at(0).at(0).toBool(), false);
        QCOMPARE(store.read("deviceId"), QJsonValue("kept in memory"));
        // The failure must be logged as an error that names the file. The path is escaped because
        // characters such as the dot have a meaning of their own in a regular expression.
        QVERIFY(
            !capture.lines()
                 .filter(QRegularExpression("^\\[ERROR\\] .*" + QRegularExpression::escape(folder.file())))
                 .isEmpty());

        QVERIFY(QDir(folder.file()).removeRecursively());
        // Writes a different key on purpose. The file must then contain deviceId as well, which
        // shows that a flush saves the whole store and not just the latest change.
        store.write("agreedPrivacy", true);
        QCoro::waitFor(store.whenFlushed());
        QCOMPARE(flushes.count(), 2);
        QCOMPARE(flushes.at(1).at(0).toBool(), true);
        QCOMPARE(fileBytes(folder.file()),
                 compact(object("{\"agreedPrivacy\":true,\"deviceId\":\"kept in memory\"}")));
    }

    // Covers a write that arrives before open(). It must not touch the disk yet, and once the file
    // is read it wins for its own key while the other keys come from the file.
    void writeBeforeOpenIsKeptOverTheFile() {
        Folder folder;
        putFile(folder.file(), "{\"deviceId\":\"old\",\"agreedPrivacy\":true}");
        SettingsStore store;
        store.write("deviceId", "new");
        // Gives a save that was wrongly scheduled by the write above the chance to run before the
        // file is checked.
        QCoreApplication::processEvents();
        // Saving before the file was read would have wiped it.
        QCOMPARE(fileBytes(folder.file()), QByteArray("{\"deviceId\":\"old\",\"agreedPrivacy\":true}"));

        openAndSettle(store, folder.path());
        QCOMPARE(store.read("deviceId"), QJsonValue("new"));
        QCOMPARE(store.read("agreedPrivacy"), QJsonValue(true));
        QCOMPARE(fileBytes(folder.file()), compact(object("{\"deviceId\":\"new\",\"agreedPrivacy\":true}")));
    }

    // --- handles and keys ---

    void handlesReadDefaults_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("agreedPrivacy") << "agreedPrivacy" << QJsonValue(false);
        QTest::newRow("deviceId") << "deviceId" << QJsonValue("");
        QTest::newRow("connectedTime") << "connectedTime" << QJsonValue(0);
        QTest::newRow("lastConnectedLine") << "lastConnectedLine" << QJsonValue(QJsonObject());
        QTest::newRow("accReportId") << "accReportId" << QJsonValue(QJsonObject());
        // The default is the running version itself, not an empty text, so it is taken from
        // package_info and need not be changed with a release.
        QTest::newRow("ignoredVersion") << "ignoredVersion" << QJsonValue(package_info::runningVersion());
    }
    void handlesReadDefaults() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, expected);
        // Checks the value recorded before any test had written the key. The part below stores
        // null, which must read as the same default.
        QCOMPARE(neverWritten_.value(key), expected);

        SettingsStore::global().write(key, QJsonValue::Null);
        QCOMPARE(readThroughHandle(key), expected);
        // Lets the save of the null finish first, otherwise the spy below would count it and the
        // check for 0 flushes would fail.
        QCoro::waitFor(SettingsStore::global().whenFlushed());

        // Reading a default does not store it.
        QSignalSpy flushes(&SettingsStore::global(), &SettingsStore::flushFinished);
        readThroughHandle(key);
        QCoro::waitFor(SettingsStore::global().whenFlushed());
        QCOMPARE(flushes.count(), 0);
        // The stored null is still there: the handle returned the default without putting it into
        // the store.
        QCOMPARE(SettingsStore::global().read(key), QJsonValue(QJsonValue::Null));
    }

    void runningVersionHasNoBuildMetadata() {
        const QString version = package_info::runningVersion();
        QVERIFY(!version.isEmpty());
        QVERIFY(!version.contains('+'));
        // The version must be the front part of the product version; from "1.2.0+45", for
        // instance, "1.2.0" would remain.
        QVERIFY(QStringLiteral(VELMO_PRODUCT_VERSION).startsWith(version));
    }

    void storedValueOfAnotherTypeReadsAsDefault_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QJsonValue>("expected");
        const QJsonValue running(package_info::runningVersion());
        // Nothing is converted: the text "true" and the number 1 both read as no consent, and a
        // real boolean is the one form that counts.
        QTest::newRow("consent as text") << "agreedPrivacy" << QJsonValue("true") << QJsonValue(false);
        QTest::newRow("consent as number") << "agreedPrivacy" << QJsonValue(1) << QJsonValue(false);
        QTest::newRow("consent given") << "agreedPrivacy" << QJsonValue(true) << QJsonValue(true);
        QTest::newRow("device id as number") << "deviceId" << QJsonValue(42) << QJsonValue("");
        QTest::newRow("device id") << "deviceId" << QJsonValue("abc") << QJsonValue("abc");
        QTest::newRow("time as text") << "connectedTime" << QJsonValue("1700000000000") << QJsonValue(0);
        // Numbers are neither rounded nor cut: 12.5 is no whole number, so the result is 0 and not
        // 12.
        QTest::newRow("time with a fraction") << "connectedTime" << QJsonValue(12.5) << QJsonValue(0);
        // The largest signed 64-bit value is about 9.2e18. 1e30 is whole but does not fit, so it
        // reads as 0 instead of overflowing.
        QTest::newRow("time beyond 64 bits") << "connectedTime" << QJsonValue(1e30) << QJsonValue(0);
        // JSON has a single number type, so a double with no fraction is accepted as the integer
        // 5.
        QTest::newRow("time written as 5.0") << "connectedTime" << QJsonValue(5.0) << QJsonValue(5);
        // The type is checked, not the range, so a negative time comes back unchanged.
        QTest::newRow("time negative") << "connectedTime" << QJsonValue(-1) << QJsonValue(-1);
        QTest::newRow("time in milliseconds")
            << "connectedTime" << QJsonValue(qint64(1734220800123)) << QJsonValue(qint64(1734220800123));
        QTest::newRow("report as list")
            << "accReportId" << QJsonValue(QJsonArray{1}) << QJsonValue(QJsonObject());
        QTest::newRow("report as text") << "accReportId" << QJsonValue("x") << QJsonValue(QJsonObject());
        QTest::newRow("report") << "accReportId" << QJsonValue(QJsonObject{{"id", 7}})
                                << QJsonValue(QJsonObject{{"id", 7}});
        // Falls back to the running version, the default of this key, and not to an empty text.
        QTest::newRow("version as boolean") << "ignoredVersion" << QJsonValue(false) << running;
        QTest::newRow("line as text") << "lastConnectedLine" << QJsonValue("x") << QJsonValue(QJsonObject());
        QTest::newRow("line as list")
            << "lastConnectedLine" << QJsonValue(QJsonArray()) << QJsonValue(QJsonObject());
    }
    void storedValueOfAnotherTypeReadsAsDefault() {
        QFETCH(QString, key);
        QFETCH(QJsonValue, stored);
        QFETCH(QJsonValue, expected);
        // No flush is awaited, since the handle reads from the same store object that has just
        // taken the value.
        SettingsStore::global().write(key, stored);
        QCOMPARE(readThroughHandle(key), expected);
    }

    void handlesShareAndPersistTheirValues() {
        const QJsonObject report{{"id", "r1"}, {"n", 2}};
        QSignalSpy changes(&SettingsStore::global(), &SettingsStore::changed);
        settings::agreedPrivacy().write(true);
        settings::deviceId().write("1b4e28ba-2fa1-41d2-883f-0016d3cca427");
        settings::connectedTime().write(1734220800123);
        settings::accReportId().write(report);
        settings::ignoredVersion().write("2.0.0");
        // One signal for each of the five handle writes, in the order of the calls; index 2 is
        // therefore connectedTime.
        QCOMPARE(changes.count(), 5);
        QCOMPARE(changes.at(2).at(0).toString(), QStringLiteral("connectedTime"));

        // Fresh handles see what others wrote.
        QCOMPARE(settings::agreedPrivacy().read(), true);
        QCOMPARE(settings::deviceId().read(), QStringLiteral("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
        QCOMPARE(settings::connectedTime().read(), qint64(1734220800123));
        QCOMPARE(settings::accReportId().read(), report);
        QCOMPARE(settings::ignoredVersion().read(), QStringLiteral("2.0.0"));

        // And the next start reads the same from the file.
        QCoro::waitFor(SettingsStore::global().whenFlushed());
        // A second store on the same folder plays the next start. The flush above must be over
        // first, or this one could read an older file.
        SettingsStore restarted;
        openAndSettle(restarted, globalFolder_.path());
        QCOMPARE(restarted.read("agreedPrivacy"), QJsonValue(true));
        QCOMPARE(restarted.read("deviceId"), QJsonValue("1b4e28ba-2fa1-41d2-883f-0016d3cca427"));
        // Converted to qint64 before comparing, so the check does not depend on how the parser
        // represents the number inside QJsonValue.
        QCOMPARE(settings_json::from<qint64>(restarted.read("connectedTime")),
                 std::optional<qint64>(1734220800123));
        QCOMPARE(restarted.read("accReportId"), QJsonValue(report));
        QCOMPARE(restarted.read("ignoredVersion"), QJsonValue("2.0.0"));
    }

    // Follows a password through the handle into the store, the file and the backup, then back
    // again. The text contains no quote or backslash, which JSON would escape, so a plain search
    // of the file bytes would find it.
    void lineKeepsItsPasswordProtectedAtRest() {
        const QString password = QStringLiteral("Sup3r:s3cret,pw");
        const QJsonObject line = sampleLine(password);
        settings::lastConnectedLine(systemProtection()).write(line);

        const QJsonObject stored = SettingsStore::global().read("lastConnectedLine").toObject();
        // The prefix marks a protected value. Reading relies on that form, as a password without
        // the prefix is returned as it stands.
        QVERIFY(stored.value("password").toString().startsWith("vp-dp1:"));
        QJsonObject storedWithoutPassword = stored;
        storedWithoutPassword.remove("password");
        QJsonObject lineWithoutPassword = line;
        lineWithoutPassword.remove("password");
        // Apart from the password, the stored line must equal the original, so protection changes
        // that one field.
        QCOMPARE(storedWithoutPassword, lineWithoutPassword);

        QCoro::waitFor(SettingsStore::global().whenFlushed());
        const QByteArray file = fileBytes(QDir(globalFolder_.path()).filePath("VelmoProxy.gs"));
        // Shows that the line did reach the file. Without this, the next check would also pass on
        // an empty or missing one.
        QVERIFY(file.contains("10.1.2.3"));
        QVERIFY(!file.contains(password.toUtf8()));
        QVERIFY(
            !fileBytes(QDir(globalFolder_.path()).filePath("VelmoProxy.bak")).contains(password.toUtf8()));

        QCOMPARE(settings::lastConnectedLine(systemProtection()).read(), line);
    }

    void lineReadsWhatItCan_data() {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QJsonObject>("expected");
        QJsonObject withoutPassword = sampleLine("x");
        withoutPassword.remove("password");
        // Carries the right prefix, but the sixty equal bytes behind it were not produced by this
        // test's protection, so it cannot be opened.
        const QString otherKeysValue = "vp-dp1:" + QString::fromLatin1(QByteArray(60, '\x5a').toBase64());
        // A password stored without the prefix is handed back unchanged, so lines saved in plain
        // form keep working.
        QTest::newRow("plain password of an earlier version") << sampleLine("legacy") << sampleLine("legacy");
        QTest::newRow("empty password") << sampleLine("") << sampleLine("");
        // When the password cannot be recovered, its field is left out entirely. The caller gets
        // the rest of the line and never sees the protected text.
        QTest::newRow("password protected elsewhere") << sampleLine(otherKeysValue) << withoutPassword;
        QTest::newRow("no password") << withoutPassword << withoutPassword;
    }
    void lineReadsWhatItCan() {
        QFETCH(QJsonObject, stored);
        QFETCH(QJsonObject, expected);
        SettingsStore::global().write("lastConnectedLine", stored);
        QCOMPARE(settings::lastConnectedLine(systemProtection()).read(), expected);
    }

    // When protecting fails, the handle must neither throw nor store the password in plain form:
    // it stores the line without it and logs one error.
    void lineWithoutProtectionIsStoredWithoutPassword() {
        ThrowingProtection throwing;
        commons::CaptureLogOutput capture;
        settings::lastConnectedLine(throwing).write(sampleLine("Sup3r-s3cret"));

        QJsonObject expected = sampleLine("");
        // The field has to be absent, not empty, because an empty password is a value of its own
        // and is read back as such.
        expected.remove("password");
        QCOMPARE(SettingsStore::global().read("lastConnectedLine").toObject(), expected);
        const QStringList errors = capture.lines().filter(QRegularExpression("^\\[ERROR\\]"));
        QCOMPARE(errors.size(), 1);
        // The text of the exception must reach the log, so that the reason for the missing
        // password can be found there.
        QVERIFY(errors.first().contains("the key file is refused"));
        // Searches all captured lines, not just the errors, since the password must not appear at
        // any log level.
        QVERIFY(!capture.lines().join('\n').contains("Sup3r-s3cret"));
    }

private:
    // Holds the files of the global store for the whole run, so it belongs to the test object and
    // not to a single test.
    QTemporaryDir globalFolder_;
    // The value each key's handle returned before the first write, filled in initTestCase() and
    // compared in handlesReadDefaults().
    QHash<QString, QJsonValue> neverWritten_;
};

VELMO_TEST_MAIN(SettingsStoreTest, QCoreApplication)
#include "settings_store_test.moc"
