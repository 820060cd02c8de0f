/*
 * Checks how pasted links become a stored group and how the details of lines are refreshed from
 * the seller's answer. A test sets what _canned, a local server, will answer and then calls
 * import() or refreshLinesInfo; the controller sends the features of the lines in one request,
 * matches the entries of the answer by feature and stores the result. Lines are compared as text
 * through infoOf, beside the features in the recorded request, the toasts and the selection. init
 * gives a test a fresh page and an empty dataList as the answer, so any other answer must be set
 * before the call it is meant for.
 */
#include "await_task.h"
#include "canned_api_server.h"
#include "demo_api_server.h"
#include "demo_catalog.h"
#include "main_page_fixture.h"
#include "services/line_info_answer.h"
#include "test_support.h"
#include "utils/line_feature_util.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>
#include <limits>

using namespace main_page_fixture;

namespace {

// Far in the future, so a line with it is not expired.
constexpr qint64 kYear2100 = 4102444800000;

// The colon in the password is deliberate input: link text joins user name and password with a
// colon too, so only a split at the first one gives back the same credentials and hence the same
// feature.
ConnectionUnit unitAt(const QString& ip) {
    return ConnectionUnit(ip, 1080, QStringLiteral("user"), QStringLiteral("pass:word"));
}

QString linkOf(const ConnectionUnit& unit) {
    return demo_catalog::resourceLink(DemoLogin{unit.ip, unit.port, unit.username, unit.password});
}

QString linkTo(const QString& ip) {
    return linkOf(unitAt(ip));
}

// Computed with the application's own function, so an entry or a request matches a line only if
// address, port, user name and password all came through the link unchanged.
QString featureOf(const QString& ip) {
    return LineFeatureUtil::generateLineFeature(unitAt(ip));
}

// endTime is a QJsonValue, although a well-formed entry carries it as a text of digits, so that
// tests can also send null, a number or an object.
QJsonObject entryFor(const QString& ip, qint64 ipKind, const QString& address, const QString& code,
                     const QJsonValue& endTime) {
    return QJsonObject{{"feature", featureOf(ip)},
                       {"ipKind", ipKind},
                       {"address", address},
                       {"locationCode", code},
                       {"endTime", endTime}};
}

QJsonObject dataList(const QJsonArray& entries) {
    return QJsonObject{{"dataList", entries}};
}

// What the line list shows of a line's server-side information, in one comparable text.
QString infoOf(const Line& line) {
    // The two-argument arg() fills %2 and %3 in one pass, so a percent sign in the address cannot
    // take the place of the code. The bools come out as 0 and 1, which the expected texts rely on.
    return QStringLiteral("kind=%1 address=%2 code=%3 end=%4 expired=%5 invalid=%6 delay=%7")
        .arg(line.ipKind)
        .arg(line.address, line.locationCode)
        .arg(line.endTime)
        .arg(line.expired)
        .arg(line.invalid)
        .arg(line.delay ? QString::number(*line.delay) : QStringLiteral("none"));
}

QStringList infosOf(const QList<Line>& lines) {
    QStringList infos;
    for (const Line& line : lines)
        infos << line.ip + QLatin1Char(' ') + infoOf(line);
    return infos;
}

// Keeps the order and the repetitions of the request. A body that is not a JSON object, or has no
// featureList, gives an empty list instead of an error.
QStringList requestedFeatures(const DemoRequest& request) {
    QStringList features;
    for (const QJsonValue& feature :
         QJsonDocument::fromJson(request.body).object().value("featureList").toArray())
        features << feature.toString();
    return features;
}

// QJsonDocument takes only an object or an array at the top level. Wrapping the text in brackets
// lets a bare string or number through as well; the first element is then the value wanted.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

} // namespace

class LineImportTest : public QObject {
    Q_OBJECT

    CannedApiServer _canned;
    // Used by importStoresTheReadableLinksAsOneGroup alone, which points the API at it; the other
    // tests stay with _canned.
    DemoApiServer _demo;
    MainController* _controller = nullptr;
    QStringList _reports;
    QList<QPair<QString, ToastType>> _toasts;

    // Replaces whatever the importer held and waits for the import to end. An exception from the
    // import goes on to the caller, so tests that expect one set the text themselves and await
    // inside the macro.
    void import(const QString& text) {
        _controller->importController()->setText(text);
        awaitTask(_controller->addLineGroupFromInput());
    }

    // Three stored lines in group Line1 that the seller described as it answers now.
    void storeThreeKnownLines() {
        // A failing QCOMPARE in this helper leaves only the helper, not the test that called it.
        // The recorded requests and toasts are cleared at the end so that callers count from zero,
        // but this answer stays in place until the caller sets its own.
        _canned.answerData(
            dataList({entryFor("127.0.0.1", 1, "United States Los Angeles", "US", "4102444800000"),
                      entryFor("127.0.0.2", 2, "Japan Tokyo", "JP", "4102444800000"),
                      entryFor("127.0.0.3", 3, "Germany Frankfurt", "DE", "4102444800000")}));
        import(QStringList{linkTo("127.0.0.1"), linkTo("127.0.0.2"), linkTo("127.0.0.3")}.join('\n'));
        QCOMPARE(groupNamed("Line1")->lines.size(), 3);
        _canned.requests.clear();
        _toasts.clear();
    }

    // The group has to exist, since the result of the lookup is dereferenced without a check.
    QList<Line> linesOf(const QString& groupName) { return groupNamed(groupName)->lines; }

    bool hasSuccessToast() const {
        return _toasts.contains(
            qMakePair(QStringLiteral("Line resource imported successfully"), ToastType::success));
    }

private Q_SLOTS:
    void initTestCase() {
        // Both servers must be listening before the first init(), which hands the base URL of
        // _canned to useApi.
        QVERIFY(_canned.listen());
        QVERIFY2(_demo.listen(), qPrintable(_demo.errorString()));
        unhandled_error::setObserver([this](const QString& what) { _reports << what; });
        // Connected once for the whole run, because the toast object is a single shared instance;
        // init() only empties the list.
        connect(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested, this,
                [this](const QString& message, ToastType type) { _toasts << qMakePair(message, type); });
    }

    void init() {
        _controller = registerMainPage();
        useApi(_canned.baseUrl());
        // With this answer an import still succeeds, but its lines are marked as unknown to the
        // seller. Tests that need known lines replace it.
        _canned.answerData(dataList({}));
        _canned.requests.clear();
        _demo.reset();
        _reports.clear();
        _toasts.clear();
    }

    void cleanup() {
        // The indicator belongs to the shared instance, so one left showing by a failed test would
        // carry over into the next.
        ToastLoadingUtil::removeAllLoading();
        // value(0) rather than first(), because the message may be evaluated even when the list is
        // empty.
        QVERIFY2(_demo.unexpectedRequests().isEmpty(),
                 qPrintable(_demo.unexpectedRequests().value(0).reason));
    }

    void cleanupTestCase() {
        unhandled_error::setObserver(nullptr);
        Registry::global().clear();
    }

    // ---- import

    void importStoresTheReadableLinksAsOneGroup() {
        useApi(_demo.baseUrl());
        const DemoLine known = _demo.lines().at(1);
        const DemoLine unknown = _demo.lines().at(6);
        // Guards the two picks by index: if the demo lines are reordered, the test fails here
        // instead of at a puzzling comparison further down.
        QVERIFY(known.knownToSeller && !unknown.knownToSeller);
        const QString text = demo_catalog::resourceLink(known.unit) + "\r\n" +
                             "socks://bm90IGEgbGluaw==\r\n" + demo_catalog::resourceLink(unknown.unit) +
                             "\r\n";

        import(text);

        QCOMPARE(groupNames(), QStringList{"Line1"});
        const QList<Line> lines = linesOf("Line1");
        QCOMPARE(lines.size(), 2);
        // The order of the paste is kept. The line the seller does not know is stored too, with
        // end time 0, which counts as expired, and marked invalid.
        QCOMPARE(
            infosOf(lines),
            (QStringList{known.unit.ip + QStringLiteral(" kind=2 address=United States New York code=US "
                                                        "end=%1 expired=0 invalid=0 delay=none")
                                             .arg(known.endTime),
                         unknown.unit.ip + " kind=0 address= code= end=0 expired=1 invalid=1 delay=none"}));
        QCOMPARE(lines[0].username, known.unit.username);
        QCOMPARE(lines[0].password, known.unit.password);
        QCOMPARE(lines[0].port, known.unit.port);
        // The link that could not be read stays for the user to correct, and they are told of it.
        QCOMPARE(_controller->importController()->text(), QStringLiteral("socks://bm90IGEgbGluaw=="));
        // The order matters here: the success is announced first, then the number of links left
        // over.
        QCOMPARE(_toasts, (QList<QPair<QString, ToastType>>{
                              {"Line resource imported successfully", ToastType::success},
                              {"1 link could not be read", ToastType::warn}}));
        QCOMPARE(_demo.requests().size(), 1);
        // The unreadable link is missing from the request, and both readable ones travel in the
        // same one.
        QCOMPARE(requestedFeatures(_demo.requests().first()), (QStringList{known.feature, unknown.feature}));
    }

    // Nothing to import: the text stays as typed, and the user learns how many of its lines could not
    // be read (blank lines are no links at all).
    void textWithoutReadableLinkChangesNothing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toast");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank lines") << " \n\t\r\n"
                                     << "";
        QTest::newRow("plain words") << "hello there"
                                     << "1 link could not be read";
        // Three lines, of which the blank one in the middle does not count, so the message speaks
        // of 2 links and uses the plural.
        QTest::newRow("not Base64") << "socks://@@@@\r\n\r\nhello"
                                    << "2 links could not be read";
        // Valid Base64 of the usual user:password@address:port form, with nothing between the at
        // sign and the colon. Decoding succeeds, so the refusal has to come from the empty
        // address.
        QTest::newRow("empty address")
            << "socks://" + QString::fromLatin1(QByteArray("user:pass@:1080").toBase64())
            << "1 link could not be read";
    }

    void textWithoutReadableLinkChangesNothing() {
        QFETCH(QString, text);
        QFETCH(QString, toast);
        import(text);
        QCOMPARE(_controller->importController()->text(), text);
        QVERIFY(groupNames().isEmpty());
        // Not even the request is made, and below, no error is reported: unreadable text is told
        // to the user by a toast alone.
        QVERIFY(_canned.requests.isEmpty());
        QList<QPair<QString, ToastType>> expected;
        if (!toast.isEmpty())
            expected.append(qMakePair(toast, ToastType::warn));
        QCOMPARE(_toasts, expected);
        QVERIFY(_reports.isEmpty());
    }

    // A paste brings blanks along: before, after, or a whole indent. They are not part of a link.
    void blanksAroundALinkAreNoPartOfIt() {
        import("  " + linkTo("127.0.0.1") + " \r\n\t" + linkTo("127.0.0.2") + "\t\n\u00a0" +
               linkTo("127.0.0.3"));

        QCOMPARE(groupNames(), QStringList{"Line1"});
        QCOMPARE(linesOf("Line1").size(), 3);
        // Equal features prove that no blank got into an address or a password, the no-break space
        // before the third link included.
        QCOMPARE(requestedFeatures(_canned.requests.first()),
                 (QStringList{featureOf("127.0.0.1"), featureOf("127.0.0.2"), featureOf("127.0.0.3")}));
        // With no link left over, the importer is empty afterwards.
        QCOMPARE(_controller->importController()->text(), QString());
        QCOMPARE(_toasts, (QList<QPair<QString, ToastType>>{
                              {"Line resource imported successfully", ToastType::success}}));
    }

    // Such an address cannot be fingerprinted, and a line without a fingerprint cannot be stored: the
    // link is as unreadable as a broken one and stays in the importer, while the others are imported.
    void addressThatIsNotNumbersStaysUnread_data() {
        QTest::addColumn<QString>("address");
        QTest::newRow("host name") << "proxy.example.com";
        QTest::newRow("blank") << " ";
    }

    void addressThatIsNotNumbersStaysUnread() {
        QFETCH(QString, address);
        const ConnectionUnit unit(address, 1080, "user", "pass");
        import(linkTo("127.0.0.1") + "\n" + linkOf(unit));

        QCOMPARE(groupNames(), QStringList{"Line1"});
        QCOMPARE(linesOf("Line1").size(), 1);
        QCOMPARE(linesOf("Line1").first().ip, QStringLiteral("127.0.0.1"));
        // The address is turned down before the request, so the seller is not asked about it.
        QCOMPARE(requestedFeatures(_canned.requests.first()), QStringList{featureOf("127.0.0.1")});
        QCOMPARE(_controller->importController()->text(), linkOf(unit));
        QCOMPARE(_toasts.last(), qMakePair(QStringLiteral("1 link could not be read"), ToastType::warn));
        QVERIFY(_reports.isEmpty());
        // Passed in as connections instead of text, the same address is not set aside: the call as
        // a whole throws, although the first connection is fine.
        QVERIFY_THROWS_EXCEPTION(LineFeatureError, awaitTask(_controller->addLineGroupFromConnections(
                                                       {unitAt("127.0.0.1"), unit})));
    }

    // Of new lines nothing is known yet: an answer that knows none of them marks each as unknown, just
    // as it marks the ones it leaves out when it knows others.
    void importTheSellerKnowsNoneOfMarksEachUnknown() {
        _canned.answerData(dataList({entryFor("127.0.0.1", 2, "Japan Tokyo", "JP", "4102444800000")}));
        import(linkTo("127.0.0.1") + "\n" + linkTo("127.0.0.2"));
        // Taken from an answer that knows the other line, this text serves as the yardstick for
        // the second import, whose answer knows none.
        const QString unknownAmongKnown = infoOf(storedLine("Line1", "127.0.0.2"));
        QCOMPARE(unknownAmongKnown,
                 QStringLiteral("kind=0 address= code= end=0 expired=1 invalid=1 delay=none"));

        _canned.answerData(dataList({}));
        import(linkTo("127.0.0.3") + "\n" + linkTo("127.0.0.4"));

        QCOMPARE(infosOf(linesOf("Line2")),
                 (QStringList{"127.0.0.3 " + unknownAmongKnown, "127.0.0.4 " + unknownAmongKnown}));
        QVERIFY(hasSuccessToast());
    }

    // An import that fails after it took the links out of the importer puts them back, before what is
    // left there.
    void failedImportGivesTheLinksBack() {
        QJsonObject entry = entryFor("127.0.0.1", 1, "Japan Tokyo", "JP", "4102444800000");
        // ipKind must be a JSON number; the text "1" makes the answer count as wrongly shaped, and
        // the import fails after the links were taken out.
        entry["ipKind"] = "1";
        _canned.answerData(dataList({entry}));
        // The leading blanks are there to show that the text comes back as typed, not as trimmed
        // links.
        const QString links = "  " + linkTo("127.0.0.1") + "\n" + linkTo("127.0.0.2");
        _controller->importController()->setText(links + "\nhello there");

        QVERIFY_THROWS_EXCEPTION(LineInfoAnswerError, awaitTask(_controller->addLineGroupFromInput()));

        QVERIFY(groupNames().isEmpty());
        QCOMPARE(_controller->importController()->text(), links + "\nhello there");
    }

    // Names go on from the number of the newest group. After Line3 is removed three groups remain;
    // counting them would give Line4 a second time, while going on from Line4 gives Line5.
    void groupIsNamedAfterTheNewestGroup() {
        for (int i = 1; i <= 4; ++i)
            import(linkTo(QStringLiteral("127.0.0.%1").arg(i)));
        QCOMPARE(groupNames(), (QStringList{"Line4", "Line3", "Line2", "Line1"}));
        awaitTask(
            LineManageService::to()->removeLinesFromGroups({storedLine("Line3", "127.0.0.3").groupLineId()}));
        // Removing the last line of a group makes the group itself disappear, so no empty Line3 is
        // left.
        QCOMPARE(groupNames(), (QStringList{"Line4", "Line2", "Line1"}));

        import(linkTo("127.0.0.9"));

        QCOMPARE(groupNames(), (QStringList{"Line5", "Line4", "Line2", "Line1"}));
    }

    void storedLinkJoinsTheNewGroupWithFreshValues() {
        import(linkTo("127.0.0.1"));
        Line measured = storedLine("Line1", "127.0.0.1");
        measured.delay = 42;
        awaitTask(LineManageService::to()->updateLines({measured}));
        // Makes sure the delay really was stored; otherwise the later "delay=none" would prove
        // nothing.
        QCOMPARE(storedLine("Line1", "127.0.0.1").delay, std::optional<qint64>(42));
        _canned.answerData(dataList({entryFor("127.0.0.1", 3, "Japan Tokyo", "JP", "4102444800000")}));

        import(linkTo("127.0.0.1") + "\n" + linkTo("127.0.0.2") + "\n" + linkTo("127.0.0.1"));

        QCOMPARE(groupNames(), (QStringList{"Line2", "Line1"}));
        // The paste named .1 twice, yet the group holds it once, next to .2.
        QCOMPARE(linesOf("Line2").size(), 2);
        const Line inNew = storedLine("Line2", "127.0.0.1");
        const Line inOld = storedLine("Line1", "127.0.0.1");
        // Both groups link to one record. That is why the fresh values, and the loss of the
        // measured delay of 42, show up in the old group as well.
        QCOMPARE(inNew.id, inOld.id);
        const QString fresh = QStringLiteral("kind=3 address=Japan Tokyo code=JP end=%1 expired=0 invalid=0 "
                                             "delay=none")
                                  .arg(kYear2100);
        QCOMPARE(infoOf(inNew), fresh);
        QCOMPARE(infoOf(inOld), fresh);
        // Three group entries in all, but only two lines, as .1 is shared.
        QCOMPARE(LineManageService::to()->uniqueLines().size(), 2);
    }

    void unansweredRequestStillStoresTheGroup() {
        // The server's own message becomes the warning shown to the user.
        _canned.answerBody(QJsonObject{{"code", 500}, {"msg", "Server busy"}}, 500);

        import(linkTo("127.0.0.1") + "\n" + linkTo("127.0.0.2"));

        // invalid stays 0 here, unlike for a line that an answer leaves out: without an answer
        // nothing says that the seller does not know it. expired is 1 because the end time is 0.
        QCOMPARE(infosOf(linesOf("Line1")),
                 (QStringList{"127.0.0.1 kind=0 address= code= end=0 expired=1 invalid=0 delay=none",
                              "127.0.0.2 kind=0 address= code= end=0 expired=1 invalid=0 delay=none"}));
        QCOMPARE(_toasts, (QList<QPair<QString, ToastType>>{
                              {"Server busy", ToastType::warn},
                              {"Line resource imported successfully", ToastType::success}}));
    }

    // Differs from a request that gets no usable answer: there the group is stored without
    // details, here nothing is stored and the link goes back to the importer.
    void wrongShapedAnswerStopsTheImport() {
        QJsonObject entry = entryFor("127.0.0.1", 1, "Japan Tokyo", "JP", "4102444800000");
        entry["ipKind"] = "1";
        _canned.answerData(dataList({entry}));
        _controller->importController()->setText(linkTo("127.0.0.1"));

        QVERIFY_THROWS_EXCEPTION(LineInfoAnswerError, awaitTask(_controller->addLineGroupFromInput()));

        QVERIFY(groupNames().isEmpty());
        QVERIFY(!hasSuccessToast());
        QCOMPARE(_controller->importController()->text(), linkTo("127.0.0.1"));
    }

    void largePasteBecomesOneGroup() {
        QStringList links;
        for (int i = 0; i < 5000; ++i)
            links << linkTo(QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1));

        import(links.join("\r\n"));

        QCOMPARE(groupNames(), QStringList{"Line1"});
        QCOMPARE(linesOf("Line1").size(), 5000);
        // The features are not split up into batches, whatever their number.
        QCOMPARE(_canned.requests.size(), 1);
        QCOMPARE(requestedFeatures(_canned.requests.first()).size(), 5000);
        QVERIFY(hasSuccessToast());
    }

    // ---- info refresh

    void emptyAnswerChangesNoLine_data() {
        QTest::addColumn<QJsonValue>("data");
        QTest::newRow("empty dataList") << QJsonValue(dataList({}));
        QTest::newRow("null dataList") << json(R"({"dataList": null})");
        QTest::newRow("no dataList") << json(R"({"other": 1})");
    }

    // The counterpart to importing: new lines are marked unknown by an empty answer, but known
    // lines keep what they have, and refreshLinesInfo returns false.
    void emptyAnswerChangesNoLine() {
        QFETCH(QJsonValue, data);
        storeThreeKnownLines();
        QList<Line> lines = linesOf("Line1");
        const QStringList before = infosOf(lines);
        _canned.answerData(data);
        QSignalSpy reloads(LineManageService::to(), &LineManageService::lineGroupsChanged);

        QCOMPARE(awaitTask(_controller->refreshLinesInfo(lines)), false);

        QCOMPARE(infosOf(lines), before);
        // No reload signal, so nothing was written to the store.
        QCOMPARE(reloads.size(), 0);
        QCOMPARE(_canned.requests.size(), 1);
    }

    void failedRequestChangesNoLine() {
        storeThreeKnownLines();
        QList<Line> lines = linesOf("Line1");
        const QStringList before = infosOf(lines);
        // The body carries a well-formed dataList along with the error code. The code decides, so
        // the empty list is not even treated as an answer.
        _canned.answerBody(QJsonObject{{"code", 401}, {"msg", "Please log in"}, {"data", dataList({})}});

        QCOMPARE(awaitTask(_controller->refreshLinesInfo(lines)), false);

        QCOMPARE(infosOf(lines), before);
        QCOMPARE(infosOf(linesOf("Line1")), before);
    }

    // Lines .1 and .3 keep their kind, address and code but lose their end time and become expired
    // and invalid. Line .2 is expired only because 1000 lies in the past, so it stays valid.
    void linesTheAnswerLeavesOutAreMarkedUnknown() {
        storeThreeKnownLines();
        QList<Line> lines = linesOf("Line1");
        // Sorted by address so that the expected list does not depend on the order in which the
        // store returns lines.
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip < b.ip; });
        // The seller names the second line twice: the first entry counts.
        _canned.answerData(dataList({entryFor("127.0.0.2", 3, "Singapore", "SG", "1000"),
                                     entryFor("127.0.0.2", 1, "Elsewhere", "XX", "4102444800000")}));

        QCOMPARE(awaitTask(_controller->refreshLinesInfo(lines)), true);

        const QStringList expected = {
            "127.0.0.1 kind=1 address=United States Los Angeles code=US end=0 expired=1 invalid=1 delay=none",
            "127.0.0.2 kind=3 address=Singapore code=SG end=1000 expired=1 invalid=0 delay=none",
            "127.0.0.3 kind=3 address=Germany Frankfurt code=DE end=0 expired=1 invalid=1 delay=none",
        };
        QCOMPARE(infosOf(lines), expected);
        QList<Line> stored = linesOf("Line1");
        std::sort(stored.begin(), stored.end(), [](const Line& a, const Line& b) { return a.ip < b.ip; });
        // The refresh changes the list passed in and saves it, so memory and store have to agree.
        QCOMPARE(infosOf(stored), expected);
    }

    void endTimeIsReadFromDigitsOnly_data() {
        QTest::addColumn<QJsonValue>("endTime"); // Undefined: the member is left out
        QTest::addColumn<qint64>("expected");
        QTest::newRow("future") << QJsonValue("4102444800000") << kYear2100;
        QTest::newRow("past") << QJsonValue("1000") << qint64(1000);
        QTest::newRow("zero") << QJsonValue("0") << qint64(0);
        QTest::newRow("letters") << QJsonValue("abc") << qint64(0);
        QTest::newRow("forty digits") << QJsonValue(QString(40, QLatin1Char('9'))) << qint64(0);
        // One more than 2^63 - 1, the largest value, which the next row shows to be accepted.
        // Overflow gives 0; it neither wraps around nor stops at the maximum.
        QTest::newRow("just beyond 64 bits") << QJsonValue("9223372036854775808") << qint64(0);
        QTest::newRow("largest 64-bit")
            << QJsonValue("9223372036854775807") << std::numeric_limits<qint64>::max();
        QTest::newRow("negative") << QJsonValue("-5") << qint64(0);
        QTest::newRow("blank around") << QJsonValue(" 4102444800000 ") << qint64(0);
        QTest::newRow("fraction") << QJsonValue("4102444800000.5") << qint64(0);
        QTest::newRow("empty") << QJsonValue("") << qint64(0);
        // Null and missing are read as 0, whereas a number or an object in this place throws, as
        // wrongShapedEntryFailsAtItsLine shows.
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << qint64(0);
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << qint64(0);
    }

    void endTimeIsReadFromDigitsOnly() {
        QFETCH(QJsonValue, endTime);
        QFETCH(qint64, expected);
        QJsonObject entry = entryFor("127.0.0.1", 2, "Japan Tokyo", "JP", endTime);
        if (endTime.isUndefined())
            entry.remove("endTime");
        _canned.answerData(dataList({entry}));
        // This group is not in the store, which works because autoSave is off below: only the list
        // in memory is filled.
        LineGroup group("Unsaved", 0);
        QList<Line> lines{Line(group.header, "127.0.0.1", 1080, "user", "pass:word", featureOf("127.0.0.1"),
                               0, "", "", 0, false, false)};

        QCOMPARE(awaitTask(_controller->refreshLinesInfo(lines, {.autoSave = false})), true);

        QCOMPARE(lines[0].endTime, expected);
        // Only the two end times in the future leave the line unexpired; the ones read as 0 count
        // as past.
        QCOMPARE(lines[0].expired, expected != kYear2100 && expected != std::numeric_limits<qint64>::max());
        // An unreadable end time does not make the line invalid: the answer did name it.
        QCOMPARE(lines[0].invalid, false);
    }

    // The refresh stops at the line whose entry is wrong: what it wrote before stays in memory, and
    // nothing reaches the store.
    void wrongShapedEntryFailsAtItsLine_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QJsonValue>("value"); // Undefined: the member is left out
        // ipKind is taken over before the other members. If one of those is wrong, the line
        // already has its new kind; if ipKind itself is wrong, the line is untouched.
        QTest::addColumn<bool>("isIpKindWritten");
        QTest::newRow("ipKind text") << "ipKind" << QJsonValue("2") << false;
        QTest::newRow("ipKind fraction") << "ipKind" << QJsonValue(2.5) << false;
        QTest::newRow("ipKind null") << "ipKind" << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("ipKind missing") << "ipKind" << QJsonValue(QJsonValue::Undefined) << false;
        // A whole number in form, but too large for qint64, so it is refused instead of being cut
        // off.
        QTest::newRow("ipKind beyond 64 bits") << "ipKind" << QJsonValue(1e30) << false;
        QTest::newRow("address number") << "address" << QJsonValue(5) << true;
        QTest::newRow("locationCode bool") << "locationCode" << QJsonValue(true) << true;
        QTest::newRow("endTime number") << "endTime" << QJsonValue(4102444800000.0) << true;
        QTest::newRow("endTime object") << "endTime" << QJsonValue(QJsonObject{}) << true;
    }

    void wrongShapedEntryFailsAtItsLine() {
        QFETCH(QString, member);
        QFETCH(QJsonValue, value);
        QFETCH(bool, isIpKindWritten);
        storeThreeKnownLines();
        // Selects the very line whose entry is wrong, so the check for selection signals at the
        // end would notice a partly updated copy.
        _controller->setSelectedLine(storedLine("Line1", "127.0.0.2"));
        QSignalSpy selections(_controller, &MainController::selectedLineChanged);
        QSignalSpy reloads(LineManageService::to(), &LineManageService::lineGroupsChanged);
        const QStringList storedBefore = infosOf(linesOf("Line1"));
        QList<Line> lines = linesOf("Line1");
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.ip < b.ip; });
        const QString secondBefore = infoOf(lines[1]);
        const QString thirdBefore = infoOf(lines[2]);
        QJsonObject bad = entryFor("127.0.0.2", 3, "Singapore", "SG", "4102444800000");
        if (value.isUndefined())
            bad.remove(member);
        else
            bad[member] = value;
        _canned.answerData(
            dataList({entryFor("127.0.0.1", 2, "Canada Toronto", "CA", "4102444800000"), bad}));

        // The order of the lines fixes the outcome: .1 is written, .2 throws, .3 is not reached.
        QVERIFY_THROWS_EXCEPTION(LineInfoAnswerError, awaitTask(_controller->refreshLinesInfo(lines)));

        QCOMPARE(infoOf(lines[0]),
                 QStringLiteral("kind=2 address=Canada Toronto code=CA end=%1 expired=0 invalid=0 delay=none")
                     .arg(kYear2100));
        if (isIpKindWritten)
            QCOMPARE(lines[1].ipKind, qint64(3));
        else
            QCOMPARE(infoOf(lines[1]), secondBefore);
        // The answer leaves the third line out, which would normally mark it unknown; as the
        // refresh stopped earlier, that has not happened.
        QCOMPARE(infoOf(lines[2]), thirdBefore);
        QCOMPARE(infosOf(linesOf("Line1")), storedBefore);
        QCOMPARE(reloads.size(), 0);
        QCOMPARE(selections.size(), 0);
    }

    void wrongShapedAnswerChangesNoLine_data() {
        QTest::addColumn<QJsonValue>("data"); // Undefined: the envelope has no "data"
        QTest::newRow("data null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("data missing") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("data a list") << json("[]");
        QTest::newRow("data text") << json(R"("dataList")");
        QTest::newRow("dataList text") << json(R"({"dataList": "none"})");
        QTest::newRow("dataList object") << json(R"({"dataList": {}})");
        QTest::newRow("entry a number") << json(R"({"dataList": [5]})");
        QTest::newRow("entry null") << json(R"({"dataList": [null]})");
        // The good entry comes first and would fit line .1. Since no line may change, the list has
        // to be checked as a whole before any line is written, unlike a wrong member inside an
        // entry.
        QTest::newRow("entry a list after a good one")
            << QJsonValue(dataList({entryFor("127.0.0.1", 2, "Canada Toronto", "CA", "0"), QJsonArray{}}));
    }

    void wrongShapedAnswerChangesNoLine() {
        QFETCH(QJsonValue, data);
        storeThreeKnownLines();
        QList<Line> lines = linesOf("Line1");
        const QStringList before = infosOf(lines);
        _canned.answerData(data);

        QVERIFY_THROWS_EXCEPTION(LineInfoAnswerError, awaitTask(_controller->refreshLinesInfo(lines)));

        QCOMPARE(infosOf(lines), before);
        QCOMPARE(infosOf(linesOf("Line1")), before);
    }

    void selectedLineBecomesItsReloadedCopy() {
        storeThreeKnownLines();
        const Line chosen = storedLine("Line1", "127.0.0.2");
        _controller->setSelectedLine(chosen);
        QList<QVariant> seen;
        connect(_controller, &MainController::selectedLineChanged, this,
                [&] { seen << _controller->property("selectedLine"); });
        _canned.answerData(dataList({entryFor("127.0.0.1", 1, "Canada Toronto", "CA", "4102444800000"),
                                     entryFor("127.0.0.2", 1, "Canada Toronto", "CA", "4102444800000"),
                                     entryFor("127.0.0.3", 1, "Canada Toronto", "CA", "4102444800000")}));

        // Returns before the refresh is done, so the signals are awaited by polling. A failure
        // would not throw here but show up in _reports.
        _controller->startRefreshGroup(*chosen.group->id);

        QTRY_COMPARE(seen.size(), 2);
        // Absent first, so that whatever shows it redraws even though the copy equals the old line.
        QVERIFY(seen[0].isNull());
        // Lines compare equal although the address went from Japan Tokyo to Canada Toronto, so the
        // new values are checked one by one below.
        QCOMPARE(seen[1].value<Line>(), chosen);
        QCOMPARE(_controller->selectedLine()->address, QString("Canada Toronto"));
        QCOMPARE(_controller->selectedLine()->ipKind, qint64(1));
        QVERIFY(_reports.isEmpty());
    }

    void selectedLineThatIsGoneStaysAsItWas() {
        storeThreeKnownLines();
        const Line chosen = storedLine("Line1", "127.0.0.2");
        _controller->setSelectedLine(chosen);
        // Removed from the store while still selected; the refresh that follows then finds no copy
        // to put in its place.
        awaitTask(LineManageService::to()->removeLinesFromGroups({chosen.groupLineId()}));
        QSignalSpy selections(_controller, &MainController::selectedLineChanged);
        _canned.answerData(dataList({entryFor("127.0.0.1", 1, "Canada Toronto", "CA", "4102444800000")}));

        QList<Line> lines = LineManageService::to()->uniqueLines();
        QCOMPARE(awaitTask(_controller->refreshLinesInfo(lines)), true);

        QCOMPARE(selections.size(), 0);
        QCOMPARE(_controller->selectedLine()->address, chosen.address);
    }

    void requestAsksForEveryLineUnderTheIndicatorUnlessSilent_data() {
        QTest::addColumn<bool>("silent");
        QTest::newRow("with the indicator") << false;
        QTest::newRow("silent") << true;
    }

    void requestAsksForEveryLineUnderTheIndicatorUnlessSilent() {
        QFETCH(bool, silent);
        storeThreeKnownLines();
        const Line first = storedLine("Line1", "127.0.0.1");
        const Line second = storedLine("Line1", "127.0.0.2");
        // The first line is in the list twice on purpose, to show that the request repeats its
        // feature instead of merging the two.
        QList<Line> lines{first, second, first};
        _canned.answerData(dataList({entryFor("127.0.0.1", 3, "Canada Toronto", "CA", "4102444800000")}));
        QSignalSpy indicator(ToastLoadingUtil::instance(), &ToastLoadingUtil::loadingVisibleChanged);

        QCOMPARE(awaitTask(_controller->refreshLinesInfo(lines, {.autoSave = true, .silent = silent})), true);

        QCOMPARE(requestedFeatures(_canned.requests.value(0)),
                 (QStringList{first.feature, second.feature, first.feature}));
        QCOMPARE(_canned.requests.value(0).path, QString("/api/ip/list"));
        // Two changes are the indicator appearing and going away; a silent refresh causes neither.
        QCOMPARE(indicator.size(), silent ? 0 : 2);
        QVERIFY(!ToastLoadingUtil::instance()->loadingVisible());
        QCOMPARE(storedLine("Line1", "127.0.0.1").address, QString("Canada Toronto"));
        // Left out of the answer, the second line is marked in the store too, in both the silent
        // and the visible run.
        QCOMPARE(storedLine("Line1", "127.0.0.2").invalid, true);
    }

    void noLinesMakeNoRequest() {
        QList<Line> none;
        // An empty list ends the call with false, the same result as for an answer that changes
        // nothing.
        QCOMPARE(awaitTask(_controller->refreshLinesInfo(none)), false);
        QVERIFY(_canned.requests.isEmpty());
    }
};

VELMO_TEST_MAIN(LineImportTest, QCoreApplication)
#include "line_import_test.moc"
