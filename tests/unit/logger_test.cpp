/*
 * Checks the logger from the call that writes a record to the text that arrives in an output. Most
 * tests attach a capture in memory, write through the shared commons::log and compare the captured
 * lines; the others write to a rotating file in a temporary folder and read it back from disk.
 * Outputs, Qt's filter rules and the message handler belong to the whole process, so a test that
 * attaches an output or sets a rule undoes it through a destructor or scope guard before the next
 * one runs.
 */
#include "test_support.h"
#include "utils/commons.h"
#include "utils/log_file.h"
#include "utils/unhandled_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>

using commons::CaptureLogOutput;
using commons::Logger;
using commons::LogLevel;

namespace {

// Stands for a category outside the client's own. Its name is expected as a prefix in the record,
// as in "[INFO] qt.velmotest: noted".
Q_LOGGING_CATEGORY(toolkitCategory, "qt.velmotest")

QStringList fileLines(const QString& path) {
    // A file that can't be opened gives an empty list, the same result as an empty file, so
    // callers that care about the difference test for existence separately.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Each record ends in a newline, so "a\nb\n" splits into "a", "b" and an empty string. Only
    // that last empty piece is dropped; blank lines in between stay visible to the comparison.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The message handler hands Qt's messages to the previous handler while the logger has no output; this
// keeps one attached for a whole test function.
struct AttachedFile {
    // The file member is built before the constructor body attaches it, and the destructor body
    // detaches it before the member is destroyed, so the logger holds its address only while it is
    // valid.
    explicit AttachedFile(const QString& path) : file(path) { commons::log.addOutput(&file); }
    ~AttachedFile() { commons::log.removeOutput(&file); }
    RotatingLogFile file;
};

} // namespace

class LoggerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A record written with no output attached is dropped, not held back for the next output.
    void writesNothingWithoutAnOutput() {
        // A capture attached later sees only what was written while it was attached.
        commons::log.info("before any output");
        CaptureLogOutput capture;
        QVERIFY(capture.lines().isEmpty());
        commons::log.info("now");
        QCOMPARE(capture.lines(), QStringList{"[INFO] now"});
    }

    // The message column is a QVariant so that one table can cover text, maps, lists and JSON
    // objects. The level travels as an int and is cast back in the test.
    void formatsOneLinePerRecord_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QVariant>("message");
        QTest::addColumn<QString>("line");
        QTest::newRow("debug text") << int(LogLevel::Debug) << QVariant("GET /ip/list")
                                    << "[DEBUG] GET /ip/list";
        QTest::newRow("info chinese")
            << int(LogLevel::Info) << QVariant(QStringLiteral("连接中")) << QStringLiteral("[INFO] 连接中");
        QTest::newRow("error") << int(LogLevel::Error) << QVariant("boom") << "[ERROR] boom";
        // Structured values become compact JSON on one line. QVariantMap sorts its keys, so the
        // expected text is stable.
        QTest::newRow("map as json") << int(LogLevel::Debug) << QVariant(QVariantMap{{"a", 1}, {"b", "x"}})
                                     << R"([DEBUG] {"a":1,"b":"x"})";
        QTest::newRow("list as json")
            << int(LogLevel::Debug) << QVariant(QVariantList{1, "two"}) << R"([DEBUG] [1,"two"])";
        QTest::newRow("json object") << int(LogLevel::Info) << QVariant(QJsonObject{{"k", true}})
                                     << R"([INFO] {"k":true})";
        // Line breaks are written as visible escapes: the six characters of "a\nb\r\nc" must come
        // out as one line, or a single message could pass for several records.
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

    // Two ways of keeping secrets out are covered: a record marked Sensitive is dropped whole,
    // while in structured data only the values under secret keys are hidden. The keys must be
    // recognised at depth ("secret" inside "group"), inside arrays and in another case
    // ("Password").
    void neverPrintsSecrets() {
        CaptureLogOutput capture;
        commons::log.info("password=hunter2", commons::Sensitivity::Sensitive);
        const QVariantMap line{{"ip", "127.0.0.1"},
                               {"password", "hunter2"},
                               {"group", QVariantMap{{"secret", "s3"}, {"name", "Line1"}}}};
        commons::log.debug(line);
        commons::log.debug(QJsonArray{QJsonObject{{"Password", "hunter2"}}});
        const QString all = capture.lines().join('\n');
        // Three records were written; the sensitive one leaves no line at all, not even a masked
        // one.
        QCOMPARE(capture.lines().size(), 2);
        QVERIFY2(!all.contains("hunter2"), qPrintable(all));
        QVERIFY2(!all.contains("s3"), qPrintable(all));
        // Neighbouring fields must survive, so hiding a secret can't be done by discarding the
        // whole map.
        QVERIFY(all.contains(R"("ip":"127.0.0.1")"));
        QVERIFY(all.contains(R"("name":"Line1")"));
    }

    // Each area writes in its own category, so Qt's logging rules can silence it.
    void recordsCarryTheirAreasCategory_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("category");
        QTest::newRow("connection") << "/src/app/services/accelerate_service.cpp"
                                    << "velmo.connection";
        QTest::newRow("engine bridge") << "/src/app/s5_plugin/s5_plugin.cpp"
                                       << "velmo.connection";
        QTest::newRow("api") << "/src/app/http/http.cpp"
                             << "velmo.api";
        QTest::newRow("lines") << "/src/app/models/line/db/line_db.cpp"
                               << "velmo.lines";
        // This path lies in the settings folder yet belongs to the lines, so the rule for it has
        // to win over the one for its folder.
        QTest::newRow("line setting") << "/src/app/utils/settings/line_json_setting.cpp"
                                      << "velmo.lines";
        QTest::newRow("settings") << "/src/app/utils/settings/settings_store.cpp"
                                  << "velmo.settings";
        QTest::newRow("latency") << "/src/app/utils/ping_util.cpp"
                                 << "velmo.latency";
        QTest::newRow("desktop") << "/src/app/platform/qt_system_tray.cpp"
                                 << "velmo.desktop";
        // Backslashes must count as separators too, since the path may come from a Windows build.
        QTest::newRow("windows path") << "C:\\src\\app\\http\\error_handler.cpp"
                                      << "velmo.api";
        QTest::newRow("anything else") << "/src/app/utils/assets.cpp"
                                       << "velmo.app";
        // An empty path falls back to the general category, as does a source that belongs to no
        // listed area.
        QTest::newRow("no file") << ""
                                 << "velmo.app";
    }
    void recordsCarryTheirAreasCategory() {
        QFETCH(QString, file);
        QFETCH(QString, category);
        QCOMPARE(QLatin1String(commons::logCategoryOf(file.toUtf8().constData()).categoryName()), category);
    }

    // Records written from this test fall under velmo.app, the category the rule names. The rule
    // turns off its debug level only, so the info record still passes.
    void loggingRulesSilenceACategoryAndLevel() {
        CaptureLogOutput capture;
        QLoggingCategory::setFilterRules(QStringLiteral("velmo.app.debug=false"));
        // Filter rules hold for the whole process. Without the reset, debug records expected by
        // later tests would vanish.
        const auto restore = qScopeGuard([] { QLoggingCategory::setFilterRules(QString()); });
        commons::log.debug("hidden");
        commons::log.info("shown");
        QCOMPARE(capture.lines(), QStringList{"[INFO] shown"});
    }

    // Qt's own messages and QML's reach the logger's outputs as records of their own.
    void qtMessagesReachTheOutputs() {
        // The capture must be attached before the messages are sent, since with no output they go
        // to the previous handler instead.
        CaptureLogOutput capture;
        qWarning("a plain warning");
        qCCritical(toolkitCategory, "cannot do it\nat all");
        qCInfo(toolkitCategory) << "noted";
        // A message in Qt's default category carries no prefix, a named one does. Critical maps to
        // ERROR, and the line break is escaped just as in the client's own records.
        QCOMPARE(capture.lines(),
                 (QStringList{"[WARNING] a plain warning", "[ERROR] qt.velmotest: cannot do it\\nat all",
                              "[INFO] qt.velmotest: noted"}));
    }

    // As in the client: the error hook takes the toolkit's errors (qCritical, QML), the file gets them.
    void qmlWarningsAndCriticalsLandInTheFile() {
        // Declared before the log, so the folder is removed only after the log file has been
        // detached and destroyed.
        QTemporaryDir folder;
        AttachedFile log(folder.filePath("velmoproxy.log"));
        unhandled_error::installFrameworkHook();
        qCritical("the toolkit gave up");
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData("import QtQml\nQtObject { property int size: missingThing.width;"
                          " Component.onCompleted: console.warn('from the screen') }",
                          QUrl(QStringLiteral("file:///broken.qml")));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));

        const QStringList lines = fileLines(log.file.path());
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(lines.contains("[ERROR] Unhandled error: the toolkit gave up"), qPrintable(all));
        // The multiline option lets ^ and $ match at each line of the joined text, so the whole
        // pattern has to fit one record. Either level is accepted.
        QVERIFY2(
            all.contains(QRegularExpression(
                R"(^\[(ERROR|WARNING)\] .*file:///broken.qml:2.*ReferenceError: missingThing is not defined$)",
                QRegularExpression::MultilineOption)),
            qPrintable(all));
        QVERIFY2(all.contains(QRegularExpression(R"(^\[(ERROR|WARNING)\] .*from the screen$)",
                                                 QRegularExpression::MultilineOption)),
                 qPrintable(all));
    }

    // Bounds of the log file: lines of 10 bytes ("line n..." plus its newline) into a file of maxBytes,
    // `keep` older files. "files" lists each file's lines, newest file first; a dash for a missing file.
    void rotatesWithinItsBounds_data() {
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("keep");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("files");
        const QStringList four{"line 1...", "line 2...", "line 3...", "line 4..."};
        // Four records take 40 bytes of 100, so nothing rotates.
        QTest::newRow("fits") << 100 << 2 << "" << four
                              << QStringList{"line 1...|line 2...|line 3...|line 4...", "-"};
        // Rotation happens only when the next record would pass the bound; 40 bytes in a 40-byte
        // file stay together.
        QTest::newRow("exactly full stays")
            << 40 << 2 << "" << four << QStringList{"line 1...|line 2...|line 3...|line 4...", "-"};
        // Three records fill the 30 bytes and the fourth would make 40, so the full file moves to
        // ".1" and the fourth starts a new one.
        QTest::newRow("one rotation")
            << 30 << 2 << "" << four << QStringList{"line 4...", "line 1...|line 2...|line 3...", "-"};
        QTest::newRow("oldest dropped")
            << 10 << 2 << "" << four << QStringList{"line 4...", "line 3...", "line 2...", "-"};
        // With nothing kept, a full file is discarded on rotation and no ".1" is left.
        QTest::newRow("no older file kept") << 10 << 0 << "" << four << QStringList{"line 4...", "-"};
        // An existing file counts towards the bound: 10 bytes from before plus two records make
        // exactly 30, so all three share one file.
        QTest::newRow("earlier run continued")
            << 30 << 1 << "earlier.." << QStringList{"line 1...", "line 2..."}
            << QStringList{"earlier..|line 1...|line 2...", "-"};
        QTest::newRow("earlier run rotated") << 20 << 1 << "earlier..|earlier.." << QStringList{"line 1..."}
                                             << QStringList{"line 1...", "earlier..|earlier..", "-"};
        // A record longer than the bound is cut where a character ends, not in the middle of one.
        QTest::newRow("long record cut") << 8 << 1 << "" << QStringList{"\u00e9\u00e9\u00e9\u00e9\u00e9"}
                                         << QStringList{"\u00e9\u00e9\u00e9", "-"};
    }
    void rotatesWithinItsBounds() {
        QFETCH(int, maxBytes);
        QFETCH(int, keep);
        QFETCH(QString, existing);
        QFETCH(QStringList, written);
        QFETCH(QStringList, files);
        QTemporaryDir folder;
        const QString path = folder.filePath("state/VelmoProxy/velmoproxy.log");
        // The nested folders are made here only for rows with an earlier file; in the others the
        // log has to create them itself.
        if (!existing.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
            QFile earlier(path);
            QVERIFY(earlier.open(QIODevice::WriteOnly));
            earlier.write(existing.split('|').join('\n').toUtf8() + '\n');
        }
        {
            // The inner scope destroys the log before the files are inspected, so the checks see
            // what is finally on disk.
            RotatingLogFile log(path, {maxBytes, keep});
            for (const QString& line : written)
                log.write(line);
            QVERIFY2(log.problem().isEmpty(), qPrintable(log.problem()));
        }
        // Index 0 is the current file, and index n is the path with ".n" added, higher numbers
        // being older.
        for (int number = 0; number < files.size(); ++number) {
            const QString name = number == 0 ? path : path + '.' + QString::number(number);
            if (files[number] == "-") {
                QVERIFY2(!QFile::exists(name), qPrintable(name));
                continue;
            }
            QCOMPARE(fileLines(name).join('|'), files[number]);
            // The bound includes the newline. In the row with the long record, three two-byte
            // characters and the newline take 7 of 8 bytes; a fourth character would make 9.
            QVERIFY(QFileInfo(name).size() <= maxBytes);
            // A log names lines and addresses: only its user reads it.
            QCOMPARE(QFile::permissions(name) &
                         (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                     QFile::Permissions());
        }
    }

    // An ordinary file occupies the name the log needs for its folder, so creating the folder must
    // fail. The write still returns normally, and the reason is available from problem().
    void saysWhyItCannotWrite() {
        QTemporaryDir folder;
        QFile blocker(folder.filePath("taken"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // A file where the log's folder should be.
        RotatingLogFile log(folder.filePath("taken/velmoproxy.log"));
        log.write("lost");
        QVERIFY(log.problem().contains("cannot be created"));
    }

    // With two outputs attached, both receive the first record. Once the inner one is destroyed,
    // the second record must still reach the outer one, so detaching one output leaves the others
    // in place.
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

// The QML test creates only a QtObject, with no window or visual item, so a core application is
// enough.
VELMO_TEST_MAIN(LoggerTest, QCoreApplication)
#include "logger_test.moc"
