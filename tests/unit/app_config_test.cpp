/*
 * Checks how AppConfig::fromFile lays a JSON file over AppConfig::defaults(). Each data row is
 * written to a temporary file, read back and compared by its three settings and the number of
 * problems reported. Settings that should keep their default are compared with defaults() itself,
 * so a changed default needs no change in the rows. A missing file has its own test, because it is
 * not reported as a problem.
 */
#include "test_support.h"
#include "utils/app_config.h"

#include <QFile>
#include <QTemporaryDir>

class AppConfigTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

    // Every row overwrites the same file, and Truncate removes what a longer earlier row left. The
    // file is closed when this returns, so the content is on disk before fromFile opens it.
    QString writeConfig(const QByteArray& content) {
        const QString path = dir_.filePath("app-config.json");
        QFile file(path);
        // QVERIFY would not compile here, since it returns without a value; qFatal ends the run
        // instead.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the fixture");
        file.write(content);
        return path;
    }

private Q_SLOTS:
    void readsOverTheDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("api");
        QTest::addColumn<QString>("website");
        QTest::addColumn<QString>("socket");
        QTest::addColumn<int>("problems");
        const AppConfig d = AppConfig::defaults();
        const QString api = d.apiBaseUrl.toString();
        const QString web = d.websiteBaseUrl.toString();
        const QString sock = d.engineSocket;

        QTest::newRow("all three") << QByteArray("{\"apiBaseUrl\": \"http://127.0.0.1:8931/api\", "
                                                 "\"websiteBaseUrl\": \"http://127.0.0.1:8932\", "
                                                 "\"engineSocket\": \"/run/velmoproxy/engine.sock\"}")
                                   << "http://127.0.0.1:8931/api"
                                   << "http://127.0.0.1:8932"
                                   << "/run/velmoproxy/engine.sock" << 0;
        QTest::newRow("subset, unknown key ignored")
            << QByteArray("{\"apiBaseUrl\": \"https://127.0.0.1/x\", \"colour\": \"red\"}")
            << "https://127.0.0.1/x" << web << sock << 0;
        // Text that does not parse counts as one problem for the whole file, not one for each
        // setting.
        QTest::newRow("broken json") << QByteArray("{\"apiBaseUrl\": ") << api << web << sock << 1;
        QTest::newRow("array") << QByteArray("[1,2]") << api << web << sock << 1;
        // Three refused values give three problems: a scheme that is not http or https, a number
        // in place of a string, and a socket path that is not absolute.
        QTest::newRow("bad values keep their defaults")
            << QByteArray("{\"apiBaseUrl\": \"ftp://x\", \"websiteBaseUrl\": 5, \"engineSocket\": "
                          "\"relative.sock\"}")
            << api << web << sock << 3;
        QTest::newRow("url without host")
            << QByteArray("{\"apiBaseUrl\": \"http://\"}") << api << web << sock << 1;
        // The byte 0xff occurs nowhere in valid UTF-8.
        QTest::newRow("invalid utf-8 is not json")
            << QByteArray("{\"apiBaseUrl\": \"\xff\"}") << api << web << sock << 1;
    }
    void readsOverTheDefaults() {
        QFETCH(QByteArray, content);
        QStringList problems;
        // Each problem is reported so the user learns why a value was not taken.
        const AppConfig config = AppConfig::fromFile(writeConfig(content), &problems);
        QTEST(config.apiBaseUrl.toString(), "api");
        QTEST(config.websiteBaseUrl.toString(), "website");
        QTEST(config.engineSocket, "socket");
        // The cast matches the column's type, since QTEST fetches the expected value as the type
        // of the actual one.
        QTEST(int(problems.size()), "problems");
    }

    void missingFileGivesDefaultsSilently() {
        QStringList problems;
        const AppConfig config = AppConfig::fromFile(dir_.filePath("absent.json"), &problems);
        QCOMPARE(config.apiBaseUrl, AppConfig::defaults().apiBaseUrl);
        QVERIFY(problems.isEmpty());
        // Defaults live under the reserved .example domain so nothing real is reached by accident.
        QVERIFY(AppConfig::defaults().apiBaseUrl.host().endsWith(".example"));
        QVERIFY(AppConfig::defaults().websiteBaseUrl.host().endsWith(".example"));
    }
};

VELMO_TEST_MAIN(AppConfigTest, QCoreApplication)
#include "app_config_test.moc"
