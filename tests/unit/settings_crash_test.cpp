/*
 * Starts a child process that saves settings in a loop, kills it after a short random delay and
 * checks that the settings file and its backup each hold one whole save. The rounds share one
 * temporary folder, so a child goes on from the counter its predecessor left. Payload and flag are
 * worked out again from the stored counter, with the same crashPayloadFor the child uses, and a
 * mismatch means that parts of two saves met in one file.
 */
#include "settings_crash_payload.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QThread>

namespace {

struct SavedState {
    qint64 counter = -1;
    QString problem; // empty when the file holds one whole save
};

SavedState readSavedState(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {-1, "cannot be read"};
    const QByteArray bytes = file.readAll();
    if (bytes.isEmpty())
        return {-1, "is empty"};
    QStringDecoder utf8(QStringDecoder::Utf8);
    // The conversion to QString does the decoding, so hasError() has nothing to report before this
    // line.
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return {-1, "is not UTF-8"};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {-1, "is not a JSON object: " + error.errorString()};
    const QJsonObject values = document.object();
    const qint64 counter = values.value("counter").toInteger(-1);
    // The child raises its counter before its first write, so a saved counter is at least 1; a
    // missing or non-integer one reads as -1.
    if (counter < 1)
        return {-1, "has no counter"};
    if (values.value("payload").toString() != crashPayloadFor(counter))
        return {counter, "mixes two saves: the payload does not belong to the counter"};
    if (values.value("agreedPrivacy") != QJsonValue(counter % 2 == 0))
        return {counter, "mixes two saves: the flag does not belong to the counter"};
    return {counter, {}};
}

} // namespace

class SettingsCrashTest : public QObject {
    Q_OBJECT

private slots:
    void savedFileStaysWholeWhenKilledAtRandom() {
        QTemporaryDir folder;
        const QString file = folder.filePath("VelmoProxy.gs");
        const QString backup = folder.filePath("VelmoProxy.bak");
        const int rounds = 30;
        QElapsedTimer budget;
        budget.start();
        qint64 lastCounter = 0;
        int round = 0;
        // The time limit is looked at between rounds, so a round that has begun runs to its end
        // even past 60 seconds.
        for (; round < rounds && budget.elapsed() < 60000; ++round) {
            QProcess child;
            child.start(QStringLiteral(SETTINGS_CRASH_CHILD), {folder.path()});
            QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
            // The child prints "ready" after its first flush, so the kill comes after at least one
            // save of this round.
            QVERIFY2(child.waitForReadyRead(20000), "the child never saved");
            QThread::msleep(QRandomGenerator::global()->bounded(60));
            child.kill();
            QVERIFY(child.waitForFinished(10000));
            // A killed process reports CrashExit. NormalExit would mean that the child ended by
            // itself and the round tested nothing.
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);

            const SavedState saved = readSavedState(file);
            QVERIFY2(saved.problem.isEmpty(),
                     qPrintable(QStringLiteral("round %1: the file %2").arg(round).arg(saved.problem)));
            // Old or new, never older than what a finished save had already put there.
            QVERIFY2(saved.counter >= lastCounter,
                     qPrintable(QStringLiteral("round %1 went back").arg(round)));
            lastCounter = saved.counter;
            const SavedState savedBackup = readSavedState(backup);
            QVERIFY2(
                savedBackup.problem.isEmpty(),
                qPrintable(QStringLiteral("round %1: the backup %2").arg(round).arg(savedBackup.problem)));
        }
        QVERIFY2(round >= 10, "too few rounds ran in the time allowed");
        // Every round saved at least once, so the counter tells whether the rounds really wrote.
        QVERIFY(lastCounter >= round);
        // No start ever found a damaged file.
        QVERIFY(!QFile::exists(folder.filePath("VelmoProxy.gs.corrupt")));
        qInfo() << "rounds" << round << "saves" << lastCounter << "files"
                << QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    }
};

VELMO_TEST_MAIN(SettingsCrashTest, QCoreApplication)
#include "settings_crash_test.moc"
