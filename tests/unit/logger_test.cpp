#include "test_support.h"
#include "utils/commons.h"

#include <QJsonArray>
#include <QJsonObject>

using commons::CaptureLogOutput;
using commons::Logger;
using commons::LogLevel;

class LoggerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writesNothingWithoutAnOutput() {
        // A capture attached later sees only what was written while it was attached.
        commons::log.info("before any output");
        CaptureLogOutput capture;
        QVERIFY(capture.lines().isEmpty());
        commons::log.info("now");
        QCOMPARE(capture.lines(), QStringList{"[INFO] now"});
    }

    void formatsOneLinePerRecord_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QVariant>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("debug text") << int(LogLevel::Debug) << QVariant("GET /ip/list")
                                    << "[DEBUG] GET /ip/list";
        QTest::newRow("info chinese")
            << int(LogLevel::Info) << QVariant(QStringLiteral("连接中")) << QStringLiteral("[INFO] 连接中");
        QTest::newRow("error") << int(LogLevel::Error) << QVariant("boom") << "[ERROR] boom";
        QTest::newRow("map as json") << int(LogLevel::Debug) << QVariant(QVariantMap{{"a", 1}, {"b", "x"}})
                                     << R"([DEBUG] {"a":1,"b":"x"})";
        QTest::newRow("list as json")
            << int(LogLevel::Debug) << QVariant(QVariantList{1, "two"}) << R"([DEBUG] [1,"two"])";
        QTest::newRow("json object") << int(LogLevel::Info) << QVariant(QJsonObject{{"k", true}})
                                     << R"([INFO] {"k":true})";
        QTest::newRow("newlines kept on one line")
            << int(LogLevel::Error) << QVariant("a\nb\r\nc") << "[ERROR] a\\nb\\r\\nc";
    }
    void formatsOneLinePerRecord() {
        QFETCH(int, level);
        QFETCH(QVariant, message);
        QFETCH(QString, line);
        CaptureLogOutput capture;
        commons::log.write(LogLevel(level), message);
        QCOMPARE(capture.lines(), QStringList{line});
    }

    void neverPrintsSecrets() {
        CaptureLogOutput capture;
        commons::log.info("password=hunter2", commons::Sensitivity::Sensitive);
        const QVariantMap line{{"ip", "127.0.0.1"},
                               {"password", "hunter2"},
                               {"group", QVariantMap{{"secret", "s3"}, {"name", "Line1"}}}};
        commons::log.debug(line);
        commons::log.debug(QJsonArray{QJsonObject{{"Password", "hunter2"}}});
        const QString all = capture.lines().join('\n');
        QCOMPARE(capture.lines().size(), 2);
        QVERIFY2(!all.contains("hunter2"), qPrintable(all));
        QVERIFY2(!all.contains("s3"), qPrintable(all));
        QVERIFY(all.contains(R"("ip":"127.0.0.1")"));
        QVERIFY(all.contains(R"("name":"Line1")"));
    }

    void detachedOutputReceivesNothing() {
        CaptureLogOutput kept;
        {
            CaptureLogOutput gone;
            commons::log.error("one");
            QCOMPARE(gone.lines().size(), 1);
        }
        commons::log.error("two");
        QCOMPARE(kept.lines(), (QStringList{"[ERROR] one", "[ERROR] two"}));
    }
};

VELMO_TEST_MAIN(LoggerTest, QCoreApplication)
#include "logger_test.moc"
