// One client per user: real client processes on one display, each telling what it shows of its window
// (single_instance_child), under one home and one runtime folder.
#include "process_helpers.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A client's start on a loaded machine, from the process to its window on the screen.
constexpr int kStartTimeoutMs = 60'000;
const QString kSocketName = QStringLiteral("velmoproxy-manager.sock");

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _home;
    QString _runtime;

    std::unique_ptr<QProcess> startClient() {
        auto client = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", _home->path());
        environment.insert("XDG_RUNTIME_DIR", _runtime);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_DOCUMENTS_DIR"})
            environment.remove(name);
        client->setProcessEnvironment(environment);
        client->setProcessChannelMode(QProcess::SeparateChannels);
        client->setReadChannel(QProcess::StandardOutput);
        client->start(SINGLE_INSTANCE_CHILD, {});
        client->waitForStarted();
        return client;
    }

    // Waits until the client has said `line` `times` times in all.
    static bool waitForLine(QProcess& client, QByteArray& said, const QByteArray& line, int times) {
        QElapsedTimer waited;
        waited.start();
        while (said.count(line + '\n') < times) {
            if (client.state() == QProcess::NotRunning || waited.elapsed() > kStartTimeoutMs)
                return false;
            client.waitForReadyRead(200);
            said += client.readAllStandardOutput();
        }
        return true;
    }

    // A second start: it must end by itself with status 0, without a window of its own.
    static void startsAndHandsOver(std::unique_ptr<QProcess> second) {
        if (!second->waitForFinished(kStartTimeoutMs))
            test_process::stopProcess(second);
        QVERIFY2(second, "the second start did not end");
        const QByteArray said = second->readAllStandardOutput();
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(!said.contains("shown"), said.constData());
    }

private slots:
    void init() {
        _home = std::make_unique<QTemporaryDir>();
        QVERIFY(_home->isValid());
        _runtime = QDir(_home->path()).filePath("runtime");
        QVERIFY(QDir().mkpath(_runtime));
        // The runtime folder of a session is the user's alone; Qt refuses any other.
        QVERIFY(QFile::setPermissions(_runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void cleanup() { _home.reset(); }

    // The menu entry clicked twice: the second start brings back the first client's window, which was
    // closed to the tray, and ends with status 0.
    void secondStartShowsTheRunningWindow() {
        std::unique_ptr<QProcess> first = startClient();
        QByteArray firstSaid;
        QVERIFY2(waitForLine(*first, firstSaid, "hidden", 1), firstSaid.constData());

        startsAndHandsOver(startClient());
        if (QTest::currentTestFailed())
            return test_process::stopProcess(first);
        QVERIFY2(waitForLine(*first, firstSaid, "shown", 2), firstSaid.constData());
        // Raised and given the focus, not only mapped somewhere behind other windows.
        QVERIFY2(waitForLine(*first, firstSaid, "active", 1), firstSaid.constData());

        // A further start while the window is already up changes nothing but ends just as well.
        startsAndHandsOver(startClient());
        QCOMPARE(first->state(), QProcess::Running);
        test_process::stopProcess(first);
    }

    // A client killed outright leaves its socket file behind; the next start takes over instead of
    // handing over to nobody, and is itself found by the start after it.
    void startAfterACrashedClient() {
        std::unique_ptr<QProcess> crashed = startClient();
        QByteArray crashedSaid;
        QVERIFY2(waitForLine(*crashed, crashedSaid, "hidden", 1), crashedSaid.constData());
        crashed->kill();
        QVERIFY(crashed->waitForFinished());
        QVERIFY(QFileInfo::exists(QDir(_runtime).filePath(kSocketName)));

        std::unique_ptr<QProcess> next = startClient();
        QByteArray nextSaid;
        QVERIFY2(waitForLine(*next, nextSaid, "hidden", 1), nextSaid.constData());

        startsAndHandsOver(startClient());
        if (QTest::currentTestFailed())
            return test_process::stopProcess(next);
        QVERIFY2(waitForLine(*next, nextSaid, "shown", 2), nextSaid.constData());
        test_process::stopProcess(next);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "single_instance_test.moc"
