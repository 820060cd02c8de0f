/*
 * Checks the two DateUtil formatters, seconds to hours, minutes and seconds, and epoch
 * milliseconds to a local date, both from C++ and from QML. The date depends on the time zone of
 * the process, so Berlin is set before main() and again before each test, because one test
 * switches to New York. Input outside the range has to throw in C++ and arrives in a script as a
 * RangeError.
 */
#include "test_support.h"
#include "utils/date_util.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>

#include <ctime>
#include <memory>
#include <stdexcept>

namespace {

void useTimeZone(const char* zone) {
    // Changing TZ is not enough by itself; tzset makes the C library read it again.
    qputenv("TZ", zone);
    tzset();
}

// The local dates below are those of Berlin; it has to be in force before Qt reads the zone.
const bool berlinTime = [] {
    // Runs during static initialisation, before main(). The constant exists only for this side
    // effect.
    useTimeZone("Europe/Berlin");
    return true;
}();

// Midnight at the start of 6 March 2025 in Berlin (UTC+1), and of 1 July 2025 (UTC+2, summer time).
constexpr qint64 kBerlinMarch6 = 1741215600000;
// This is 22:00 UTC while the March boundary is 23:00 UTC, so a formatter with one fixed offset
// would fail at one of them.
constexpr qint64 kBerlinJuly1 = 1751320800000;

} // namespace

class DateUtilTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { useTimeZone("Europe/Berlin"); }

    void secondToTime_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << qint64(0) << "00:00:00";
        QTest::newRow("under a minute") << qint64(59) << "00:00:59";
        QTest::newRow("an hour, a minute and a second") << qint64(3661) << "01:01:01";
        QTest::newRow("a day less a second") << qint64(86399) << "23:59:59";
        // Hours are not carried over into days: 86400 / 3600 gives 24, and the field simply grows.
        QTest::newRow("a whole day has no days") << qint64(86400) << "24:00:00";
        QTest::newRow("hours are not limited") << qint64(100 * 3600) << "100:00:00";
    }

    void secondToTime() {
        QFETCH(qint64, seconds);
        QFETCH(QString, expected);
        QCOMPARE(DateUtil::secondToTime(seconds), expected);
    }

    void secondToTimeRefusesNegativeDurations() {
        QVERIFY_THROWS_EXCEPTION(std::domain_error, DateUtil::secondToTime(-1));
    }

    void timestampToDate_data() {
        QTest::addColumn<qint64>("milliseconds");
        QTest::addColumn<QString>("expected");
        // Noon in UTC and 13:00 in Berlin, well away from any day boundary.
        QTest::newRow("5 March 2025") << qint64(1741176000000) << "05,03,2025";
        QTest::newRow("last millisecond of a local day") << kBerlinMarch6 - 1 << "05,03,2025";
        QTest::newRow("first millisecond of the next") << kBerlinMarch6 << "06,03,2025";
        QTest::newRow("last millisecond of a summer day") << kBerlinJuly1 - 1 << "30,06,2025";
        QTest::newRow("first millisecond of the next summer day") << kBerlinJuly1 << "01,07,2025";
        // In Berlin the epoch is 01:00 on 1 January, so zero still falls in 1970.
        QTest::newRow("unknown expiry east of UTC") << qint64(0) << "01,01,1970";
        // The limit is 100 million days of 86,400,000 milliseconds on either side of the epoch,
        // the same as for a JavaScript Date.
        QTest::newRow("year without padding at the end of the range")
            << qint64(8'640'000'000'000'000) << "13,09,275760";
    }

    void timestampToDate() {
        QFETCH(qint64, milliseconds);
        QFETCH(QString, expected);
        QCOMPARE(DateUtil::timestampToDate(milliseconds), expected);
    }

    void timestampToDateWestOfUtc() {
        useTimeZone("America/New_York");
        // New York is five hours behind UTC, so the epoch is 19:00 on the day before.
        QCOMPARE(DateUtil::timestampToDate(0), QStringLiteral("31,12,1969"));
        // The same instant as the Berlin boundary above is still 5 March in New York.
        QCOMPARE(DateUtil::timestampToDate(kBerlinMarch6), QStringLiteral("05,03,2025"));
    }

    void timestampToDateRefusesUnrepresentableDates() {
        // One millisecond past either end of the range must be refused, not wrapped or clamped.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, DateUtil::timestampToDate(8'640'000'000'000'001));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, DateUtil::timestampToDate(-8'640'000'000'000'001));
    }

    void screensCallBothFormatters() {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(
            "import QtQml\n"
            "import VelmoProxy\n"
            "QtObject {\n"
            "    property string time: DateUtil.secondToTime(3661)\n"
            "    property string date: DateUtil.timestampToDate(1741176000000)\n"
            "    function farFuture() {\n"
            "        try { return DateUtil.timestampToDate(9e15) } catch (e) { return e.name }\n"
            "    }\n"
            "}\n",
            QUrl(QStringLiteral("qrc:/date_util_test.qml")));
        // create() returns null if the import or a binding's syntax is wrong, and the caller owns
        // the object. It is declared after the engine, so it is destroyed first.
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        QCOMPARE(object->property("time").toString(), QStringLiteral("01:01:01"));
        QCOMPARE(object->property("date").toString(), QStringLiteral("05,03,2025"));
        QVariant result;
        // A QML function without type annotations returns a QVariant, and the return argument has
        // to be of that type for the call to match.
        QVERIFY(QMetaObject::invokeMethod(object.get(), "farFuture", Q_RETURN_ARG(QVariant, result)));
        // 9e15 lies beyond the limit of 8.64e15. The script must be able to catch the error, so
        // the C++ exception may not escape through the engine.
        QCOMPARE(result.toString(), QStringLiteral("RangeError"));
    }
};

VELMO_TEST_MAIN(DateUtilTest, QGuiApplication)
#include "date_util_test.moc"
