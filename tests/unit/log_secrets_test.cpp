// What the client's log file holds after a user imports lines and connects through one of them, once
// refused by the engine and once through: the records of the attempt, never a line's password or the
// link that carries it.
#include "demo_api_server.h"
#include "fake_engine.h"
#include "main_page_fixture.h"
#include "utils/app_config.h"
#include "utils/dialog_util.h"
#include "utils/log_file.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"

#include <QFile>
#include <QTemporaryDir>

using namespace main_page_fixture;
using State = AccelerateService::ConnectState;

namespace {

// Upper bound for each wait. The QTRY macros poll and go on as soon as the condition holds, so a
// passing run rarely spends the full 10 seconds on a step.
constexpr int kStepTimeoutMs = 10'000;

} // namespace

class LogSecretsTest : public QObject {
    Q_OBJECT

    DemoApiServer _demo;
    FakeEngine _engine;

private Q_SLOTS:
    // Both servers must listen before the test body runs, because it copies their base URL and
    // socket path into the configuration.
    void initTestCase() {
        QVERIFY2(_demo.listen(), qPrintable(_demo.errorString()));
        QVERIFY(_engine.listen());
        awaitTask(SettingsStore::global().open(QStringLiteral("VelmoProxy"), known_folders::documentsDir()));
    }

    void cleanupTestCase() { Registry::global().clear(); }

    void connectionAttemptLogsNoPassword() {
        QTemporaryDir folder;
        RotatingLogFile file(folder.filePath(QStringLiteral("velmoproxy.log")));
        commons::log.addOutput(&file);
        // Declared after the file, so it runs first on leaving, also when a failed check returns
        // early; the logger never keeps a pointer to a destroyed output.
        const auto detach = qScopeGuard([&file] { commons::log.removeOutput(&file); });

        AppConfig config = AppConfig::defaults();
        config.apiBaseUrl = _demo.baseUrl();
        config.engineSocket = _engine.socketPath();
        AppConfig::setCurrent(config);
        MainController* controller = registerMainPage();
        useApi(_demo.baseUrl());

        // The links as the user pastes them.
        controller->importController()->setText(_demo.sampleLinksText());
        controller->startImport();
        QTRY_VERIFY_WITH_TIMEOUT(groupNamed(QStringLiteral("Line1")), kStepTimeoutMs);
        const DemoLine& sample = _demo.lines().first();
        const Line line = storedLine(QStringLiteral("Line1"), sample.unit.ip);
        // Proves the password really was imported and stored. Without this, its absence from the
        // log would prove nothing.
        QCOMPARE(line.password, sample.unit.password);

        AccelerateService* connection = AccelerateService::to();
        // One scripted failure serves the first toggle only; the second toggle of the same line is
        // expected to connect.
        _engine.script(QStringLiteral("startProxy"),
                       {FakeEngine::Answer::failure(QStringLiteral("Socks: the line refused the login"))});
        connection->toggleConnection(line);
        QTRY_COMPARE_WITH_TIMEOUT(connection->connectState(), State::disconnected, kStepTimeoutMs);
        while (!DialogUtil::instance()->openDialogs().isEmpty())
            DialogUtil::closeTopmost();

        connection->toggleConnection(line);
        QTRY_COMPARE_WITH_TIMEOUT(connection->connectState(), State::connected, kStepTimeoutMs);
        // Passing no line disconnects, which ends the attempt before the file is read.
        connection->toggleConnection(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(connection->connectState(), State::disconnected, kStepTimeoutMs);
        ToastLoadingUtil::removeAllLoading();

        QFile written(file.path());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(written.readAll());
        // The attempt is in the file: its states, its failure and the API traffic at debug level.
        for (const QString& record :
             {QStringLiteral("[INFO] 连接中"), QStringLiteral("[INFO] 连接失败"),
              QStringLiteral("[INFO] 连接成功"), QStringLiteral("[INFO] 未连接"), QStringLiteral("[ERROR] "),
              QStringLiteral("[DEBUG] HTTP request POST")})
            QVERIFY2(log.contains(record), qPrintable(record + QStringLiteral(" missing in:\n") + log));
        // Covers the password of each demo line, not just the one connected through.
        for (const DemoLine& stored : _demo.lines()) {
            QVERIFY2(!log.contains(stored.unit.password), qPrintable(stored.unit.password));
        }
        // Empty parts are skipped because contains() is true for an empty string and would fail
        // the check. Trimming keeps stray whitespace around a link from hiding a match.
        for (const QString& link : _demo.sampleLinksText().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(!log.contains(link.trimmed()), qPrintable(link));
    }
};

VELMO_TEST_MAIN(LogSecretsTest, QGuiApplication)
#include "log_secrets_test.moc"
