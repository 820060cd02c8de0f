// The shipped client on a machine whose Qt Quick Controls are broken (as with a half-installed package):
// it cannot build its window, and must neither linger invisibly nor end in silence.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A client's start on a loaded machine, up to the point where it gives up.
constexpr int kStartTimeoutMs = 60'000;

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool writeText(const QString& path, const QByteArray& text) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).absolutePath()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

} // namespace

class StartupFailureTest : public QObject {
    Q_OBJECT

private slots:
    void brokenWindowEndsWithTheReasonLogged() {
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString runtime = home.filePath("runtime");
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // A module that shadows Qt's own and whose plugin is missing: the root QML's import fails.
        QVERIFY(writeText(home.filePath("qml/QtQuick/Controls/Basic/qmldir"),
                          "module QtQuick.Controls.Basic\nplugin qtquickcontrols2basicstyleplugin_gone\n"));

        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.path());
        environment.insert("XDG_RUNTIME_DIR", runtime);
        environment.insert("XDG_STATE_HOME", home.filePath("state"));
        environment.insert("QML_IMPORT_PATH", home.filePath("qml"));
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR", "QML2_IMPORT_PATH"})
            environment.remove(name);
        client.setProcessEnvironment(environment);
        client.start(VELMO_CLIENT, {});
        QVERIFY(client.waitForStarted());
        if (!client.waitForFinished(kStartTimeoutMs)) {
            client.kill();
            client.waitForFinished();
            QFAIL("the client lingers without its window");
        }
        const QString said = QString::fromLocal8Bit(client.readAllStandardError());
        const QString log = readText(home.filePath("state/VelmoProxy/velmoproxy.log"));

        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 1);
        // The log says why: what QML reported, with the file and line of the root that could not be made.
        QVERIFY2(
            log.contains(QRegularExpression(
                R"(^\[ERROR\] The window could not be built: qrc:/qt/qml/VelmoProxy/MyApp.qml:\d+:\d+: .*)"
                R"((is not a type|unavailable|not installed))",
                QRegularExpression::MultilineOption)),
            qPrintable(log));
        // Standard error says so even without a terminal, and points at the log.
        QVERIFY2(said.contains("velmoproxy: the window could not be built, so the client ends: "),
                 qPrintable(said));
        QVERIFY2(said.contains(home.filePath("state/VelmoProxy/velmoproxy.log")), qPrintable(said));
        // Without a terminal the records themselves stay in the file.
        QVERIFY2(!said.contains("[ERROR]"), qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(StartupFailureTest)
#include "startup_failure_test.moc"
