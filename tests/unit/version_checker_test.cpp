/*
 * Runs the update check against a canned version server and judges it by the dialogs, toasts,
 * opened addresses and stored settings it leaves behind. A test prepares the server's answer,
 * calls check() and sorts the open dialog into one of four outcomes with shown(); some tests then
 * press a button of that dialog. Dialogs, toasts, settings and the registry are shared across the
 * process, so init() and cleanup() reset what an earlier test may have left. Errors raised during
 * a check come out of check() as exceptions, while those raised later by a button reach the
 * _unhandled list. The last tests check how the version record itself is read and written.
 */
#include "binding/registry.h"
#include "canned_api_server.h"
#include "http/http.h"
#include "models/check_version_model.h"
#include "platform/url_opener.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"
#include "utils/version_checker_util.h"

#include <QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// The version the application claims to be running; the expected results of decisions_data() are
// relative to it.
const QString kRunning = QStringLiteral("1.2.0");
const QString kAddress = QStringLiteral("https://www.seller.example/download/VelmoProxy-setup.exe");
const QString kNotes = QStringLiteral("1. Faster latency test\n2. Minor fixes");
// shown() recognises a dialog by kTitle or kLatest, so a changed wording in the application ends
// as an unknown dialog there.
const QString kTitle = QStringLiteral("New Version, Fresh Experience!");
const QString kLatest = QStringLiteral("This is already the latest version.");
const QUrl kUpdateContent(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/widgets/UpdateContent.qml"));

// Wraps the text in an array because QJsonDocument does not parse a bare value such as "" at the
// top level.
QJsonValue json(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

// A complete record as the server would send it. Only version and forceUpdate decide what is
// shown; tests that need a missing or odd member alter the returned object.
QJsonObject record(const QString& version, int forceUpdate = 0) {
    return QJsonObject{{"id", 12},
                       {"version", version},
                       {"address", kAddress},
                       {"content", kNotes},
                       {"type", "Windows"},
                       {"channelId", "Windows"},
                       {"status", 1},
                       {"createTime", "2025-06-02 10:00:00"},
                       {"updateTime", "2025-06-02 10:00:00"},
                       {"forceUpdate", forceUpdate},
                       {"appType", 1},
                       {"operator", "release"}};
}

// What the user is shown after a check.
enum class Shown { nothing, latest, optionalPrompt, forcedPrompt };

} // namespace

// Lets Shown be used as a test data column; the macro has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Shown)

class VersionCheckerTest : public QObject {
    Q_OBJECT

    CannedApiServer _api;
    // Filled by the observer set in initTestCase(). It receives errors that arise after
    // checkUpdate() has returned, when no caller is left to catch them.
    QStringList _unhandled;
    // The opener the checks are made with: each test starts with an empty record (init).
    RecordingUrlOpener _opener;

    // Builds a new device service on an emptied registry. The facts passed in choose the system,
    // Windows by default; their product version is overwritten by the first argument.
    void startDevice(const QString& version, DeviceFacts facts = DeviceFacts{true, {}}) {
        Registry::global().clear();
        facts.productVersion = version;
        QCoro::waitFor(Registry::global().putAsync<DeviceService>(
            [facts]() { return (new DeviceService(nullptr, facts))->init(); }, true));
    }

    // QCoro's waitFor never returns from a task that fails, so the failure is caught inside and thrown
    // again here.
    void check(bool isStartup) {
        std::exception_ptr failure;
        // The coroutine gets its state as parameters instead of captures, because parameters are
        // copied into the coroutine's frame while captures stay in the lambda object. The pointers
        // remain valid since waitFor() blocks until the task is done.
        QCoro::waitFor([](UrlOpener* opener, bool startup, std::exception_ptr* caught) -> QCoro::Task<> {
            try {
                co_await VersionCheckerUtil::checkUpdate(*opener, startup);
            } catch (...) {
                *caught = std::current_exception();
            }
        }(&_opener, isStartup, &failure));
        // Rethrowing outside the coroutine is what lets tests wrap check() in
        // QVERIFY_THROWS_EXCEPTION.
        if (failure)
            std::rethrow_exception(failure);
    }

    static QList<DialogUtil::OpenDialog> dialogs() { return DialogUtil::instance()->openDialogs(); }

    static QVariantMap widgetOf(const DialogUtil::OpenDialog& dialog) { return dialog.content.properties; }

    // Sorts the open dialogs into one outcome. More than one dialog gives -1 and an unknown one
    // -2; neither is a named value of Shown, so no expected result matches them and the test fails
    // with a telling number.
    static Shown shown() {
        const QList<DialogUtil::OpenDialog> open = dialogs();
        if (open.isEmpty())
            return Shown::nothing;
        if (open.size() > 1)
            return Shown(-1);
        const QVariantMap widget = widgetOf(open.first());
        // The "latest version" dialog has no title, only its message. The two prompts share a
        // title and differ in the cancel button, which the forced one lacks.
        if (widget.value("title").isNull() &&
            widget.value("contentProperties").toMap().value("message").toString() == kLatest)
            return Shown::latest;
        if (widget.value("title").toString() == kTitle)
            return widget.value("cancelText").isNull() ? Shown::forcedPrompt : Shown::optionalPrompt;
        return Shown(-2);
    }

    // Dialogs are listed from bottom to top, so the last is the topmost. 0 stands for no open
    // dialog.
    int topmostId() const { return dialogs().isEmpty() ? 0 : dialogs().last().id; }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(_api.listen());
        // The store has to be open before init() writes the ignored version.
        QCoro::waitFor(SettingsStore::global().open(QStringLiteral("VelmoProxy")));
        unhandled_error::setObserver([this](const QString& what) { _unhandled << what; });
    }

    void init() {
        _opener.opened.clear();
        startDevice(kRunning);
        ApiClientOptions options;
        options.baseUrl = _api.baseUrl();
        // The identity is looked up when the client asks for it, not now. A test can therefore
        // call startDevice() again and its requests carry the new device's data without
        // configuring the client anew.
        options.identity = [] { return DeviceService::to()->apiIdentity(); };
        options.connectTimeout = 2s;
        options.receiveTimeout = 2s;
        options.deadline = 4s;
        configureApiClient(options);
        // Null under the key stands for a version that was never declined. Without this, the 1.3.0
        // stored by notNowClosesAndRemembersTheVersion would silence start-up checks in later
        // tests.
        SettingsStore::global().write(settings::ignoredVersion().key(), QJsonValue::Null);
        _api.requests.clear();
        _unhandled.clear();
    }

    void cleanup() {
        // The dialogs belong to a process-wide object. One left open would make the next test see
        // two dialogs and shown() return -1.
        while (!dialogs().isEmpty())
            DialogUtil::closeTopmost();
    }

    void cleanupTestCase() {
        // The observer captures this test object, so it is removed before the object goes away.
        unhandled_error::setObserver({});
        Registry::global().clear();
    }

    // A prompt needs a version newer than 1.2.0. If there is none, a manual check says so and a
    // start-up check stays silent. A declined version silences only the start-up check, and only
    // while the update is not forced.
    void decisions_data() {
        QTest::addColumn<QJsonValue>("data"); // the answer's data; Undefined: the request fails
        QTest::addColumn<bool>("isStartup");
        QTest::addColumn<QString>("ignored"); // "" = never written
        QTest::addColumn<Shown>("expected");

        QTest::newRow("same version, manual") << QJsonValue(record("1.2.0")) << false << "" << Shown::latest;
        QTest::newRow("same version, start-up")
            << QJsonValue(record("1.2.0")) << true << "" << Shown::nothing;
        QTest::newRow("older version, manual") << QJsonValue(record("1.1.9")) << false << "" << Shown::latest;
        // Compared as text, "1.10.0" would sort before "1.2.0", since '1' comes before '2'. As
        // numbers 10 is greater than 2, so the version is newer.
        QTest::newRow("numbers compare as numbers, manual")
            << QJsonValue(record("1.10.0")) << false << "" << Shown::optionalPrompt;
        QTest::newRow("numbers compare as numbers, start-up")
            << QJsonValue(record("1.10.0")) << true << "" << Shown::optionalPrompt;
        // As in semantic versioning, a pre-release ranks below its release: 1.2.0-beta is older
        // than the running 1.2.0, while 1.2.1-beta is newer because its patch number already is.
        // Build metadata such as +99 does not take part in the comparison.
        QTest::newRow("pre-release of the running version is not newer")
            << QJsonValue(record("1.2.0-beta")) << false << "" << Shown::latest;
        QTest::newRow("pre-release of the next patch is newer")
            << QJsonValue(record("1.2.1-beta")) << false << "" << Shown::optionalPrompt;
        QTest::newRow("build metadata alone is not newer")
            << QJsonValue(record("1.2.0+99")) << false << "" << Shown::latest;
        QTest::newRow("declined version, start-up")
            << QJsonValue(record("1.3.0")) << true << "1.3.0" << Shown::nothing;
        QTest::newRow("declined version, manual")
            << QJsonValue(record("1.3.0")) << false << "1.3.0" << Shown::optionalPrompt;
        QTest::newRow("a later version than the declined one, start-up")
            << QJsonValue(record("1.3.1")) << true << "1.3.0" << Shown::optionalPrompt;
        // Declining 1.3.0 has no effect once the server forces it: the prompt appears even at
        // start-up, and without a cancel button.
        QTest::newRow("forced, start-up, declined before")
            << QJsonValue(record("1.3.0", 1)) << true << "1.3.0" << Shown::forcedPrompt;
        QTest::newRow("forced, manual")
            << QJsonValue(record("1.3.0", 1)) << false << "" << Shown::forcedPrompt;
        QTest::newRow("forceUpdate other than 1 is optional")
            << QJsonValue(record("1.3.0", 2)) << false << "" << Shown::optionalPrompt;
        QTest::newRow("forced but not newer, manual")
            << QJsonValue(record("1.2.0", 1)) << false << "" << Shown::latest;
        QTest::newRow("record without version, manual")
            << json("{\"id\":12,\"address\":\"https://www.seller.example/d\"}") << false << ""
            << Shown::latest;
        QTest::newRow("record without version, start-up")
            << json("{\"id\":12,\"address\":\"https://www.seller.example/d\"}") << true << ""
            << Shown::nothing;
        // Empty text, a code as text and a code as a number all end as "nothing newer" and not as
        // an error, in contrast to the values in unreadableAnswersFailWithoutADialog.
        QTest::newRow("data empty text, manual") << json(R"("")") << false << "" << Shown::latest;
        QTest::newRow("data empty text, start-up") << json(R"("")") << true << "" << Shown::nothing;
        QTest::newRow("server's own code 500, manual")
            << json(R"({"code":"500"})") << false << "" << Shown::latest;
        QTest::newRow("a numeric code is just a record without version")
            << json(R"({"code":500})") << false << "" << Shown::latest;
        // The API client's toast says what failed; "the latest version" would claim what is not known.
        QTest::newRow("failed request, manual")
            << QJsonValue(QJsonValue::Undefined) << false << "" << Shown::nothing;
        QTest::newRow("failed request, start-up")
            << QJsonValue(QJsonValue::Undefined) << true << "" << Shown::nothing;
    }

    void decisions() {
        QFETCH(QJsonValue, data);
        QFETCH(bool, isStartup);
        QFETCH(QString, ignored);
        QFETCH(Shown, expected);

        // The settings key is left at null for an empty column, so "never declined" is tested
        // rather than "declined an empty version".
        if (!ignored.isEmpty())
            settings::ignoredVersion().write(ignored);
        // In this test Undefined means a failing request with HTTP status 500. In
        // unreadableAnswersFailWithoutADialog it is passed to answerData() instead and means a
        // successful envelope without data.
        if (data.isUndefined())
            _api.answerBody(json(R"({"code":500,"msg":"Internal server error"})"), 500);
        else
            _api.answerData(data);
        const QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);

        check(isStartup);

        QCOMPARE(shown(), expected);
        // A failed request neither throws out of check() nor ends up as an unhandled error; the
        // one toast expected below is its only trace, in manual and start-up checks alike.
        QCOMPARE(_unhandled, QStringList());
        QCOMPARE(toasts.size(), data.isUndefined() ? 1 : 0);
        QCOMPARE(_api.requests.size(), 1);
        QCOMPARE(_api.requests.first().method, QByteArray("GET"));
        QCOMPARE(_api.requests.first().path, QStringLiteral("/api/version/getVersionApp"));
        QCOMPARE(_api.requests.first().query, QStringLiteral("type=Windows"));
    }

    void theLatestMessageIsAPlainConfirmDialog() {
        _api.answerData(record(kRunning));
        check(false);
        QCOMPARE(dialogs().size(), 1);
        const QVariantMap widget = widgetOf(dialogs().first());
        QCOMPARE(widget.value("confirmText").toString(), QStringLiteral("Confirm"));
        // With no cancel button, confirming is the only choice offered, and it closes the dialog.
        QVERIFY(widget.value("cancelText").isNull());
        DialogUtil::instance()->pressConfirm(topmostId());
        QVERIFY(dialogs().isEmpty());
    }

    // These answers are wrong rather than empty. A record without a version counts as "nothing
    // newer", but a version that is present has to be readable: neither the prefix of "v1.3.0" nor
    // the blank after "1.3.0 " is stripped.
    void unreadableAnswersFailWithoutADialog_data() {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<bool>("isStartup");
        QTest::newRow("empty version") << QJsonValue(record("")) << false;
        QTest::newRow("version with a prefix") << QJsonValue(record("v1.3.0")) << false;
        QTest::newRow("version with blanks, start-up") << QJsonValue(record("1.3.0 ")) << true;
        QTest::newRow("data null") << QJsonValue(QJsonValue::Null) << false;
        QTest::newRow("no data member") << QJsonValue(QJsonValue::Undefined) << false;
        QTest::newRow("data a list") << json(R"([{"version":"1.3.0"}])") << false;
        QTest::newRow("data a non-empty text") << json(R"("1.3.0")") << false;
        QTest::newRow("forceUpdate as text") << json(R"({"version":"1.3.0","forceUpdate":"1"})") << false;
        QTest::newRow("version as a number") << json(R"({"version":1.3})") << true;
    }

    void unreadableAnswersFailWithoutADialog() {
        QFETCH(QJsonValue, data);
        QFETCH(bool, isStartup);
        _api.answerData(data);
        const QSignalSpy toasts(ToastLoadingUtil::instance(), &ToastLoadingUtil::toastRequested);
        // The exception leaves checkUpdate() in manual and start-up checks alike; isStartup only
        // decides whether a toast appears as well.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, check(isStartup));
        QVERIFY(dialogs().isEmpty());
        // The person who asked is told; the quiet start-up check stays quiet.
        if (isStartup) {
            QCOMPARE(toasts.size(), 0);
        } else {
            QCOMPARE(toasts.size(), 1);
            // The inner index selects the signal's arguments: 0 is the text, 1 the type of the
            // toast.
            QCOMPARE(toasts[0][0].toString(),
                     QStringLiteral("The update information could not be read. Please try again later."));
            QCOMPARE(toasts[0][1].value<ToastType>(), ToastType::warn);
        }
    }

    void theRunningVersionMustBeReadableToo() {
        // Replaces the device from init() with one whose version is empty. The server's 1.3.0 is
        // readable, so the exception can only come from the running version.
        startDevice(QString());
        _api.answerData(record("1.3.0"));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, check(false));
        QVERIFY(dialogs().isEmpty());
    }

    void onlyAManualCheckShowsTheLoadingIndicator() {
        _api.answerData(record(kRunning));
        QSignalSpy loading(ToastLoadingUtil::instance(), &ToastLoadingUtil::loadingVisibleChanged);
        check(true);
        QCOMPARE(loading.size(), 0);
        check(false);
        // Two signals make one showing and one hiding. The check after it confirms that the
        // indicator ends up hidden and not the other way round.
        QCOMPARE(loading.size(), 2);
        QVERIFY(!ToastLoadingUtil::instance()->loadingVisible());
    }

    // Each system asks for its own build; a system the seller publishes none for asks nothing and is
    // offered nothing.
    void eachSystemAsksForItsOwnBuild_data() {
        QTest::addColumn<bool>("isWindows");
        QTest::addColumn<bool>("isLinux");
        QTest::addColumn<QString>("query"); // empty: no request
        QTest::newRow("Windows") << true << false << "type=Windows";
        QTest::newRow("Linux") << false << true << "type=Linux";
        QTest::newRow("another system") << false << false << "";
    }
    void eachSystemAsksForItsOwnBuild() {
        QFETCH(bool, isWindows);
        QFETCH(bool, isLinux);
        QFETCH(QString, query);
        // The third member is the Linux flag; with both flags false the device belongs to neither
        // system.
        startDevice(kRunning, DeviceFacts{isWindows, {}, isLinux});
        _api.answerData(record("1.3.0"));
        check(false);
        if (query.isEmpty()) {
            QVERIFY(_api.requests.isEmpty());
            // The server would offer 1.3.0, but it is not asked, so a manual check reports the
            // running version as the latest.
            QCOMPARE(shown(), Shown::latest);
        } else {
            QCOMPARE(_api.requests.size(), 1);
            QCOMPARE(_api.requests.first().query, query);
            QCOMPARE(shown(), Shown::optionalPrompt);
        }
    }

    void optionalPrompt() {
        _api.answerData(record("1.3.0"));
        check(true);
        QCOMPARE(shown(), Shown::optionalPrompt);
        const QVariantMap widget = widgetOf(dialogs().first());
        QCOMPARE(widget.value("confirmText").toString(), QStringLiteral("Try the New Version"));
        QCOMPARE(widget.value("confirmWidth").toDouble(), 179.0);
        QCOMPARE(widget.value("cancelText").toString(), QStringLiteral("Not Now"));
        QCOMPARE(widget.value("contentComponent").toUrl(), kUpdateContent);
        const QVariantMap content = widget.value("contentProperties").toMap();
        QCOMPARE(content.value("version").toString(), QStringLiteral("1.3.0"));
        QCOMPARE(content.value("content").toString(), kNotes);
    }

    void notNowClosesAndRemembersTheVersion() {
        RecordingUrlOpener& opener = _opener;
        _api.answerData(record("1.3.0"));
        check(false);
        // Cancelling stores the offered version, 1.3.0. The canned answer stays in place, so the
        // start-up check below meets the same version again.
        DialogUtil::instance()->pressCancel(topmostId());
        QVERIFY(dialogs().isEmpty());
        QVERIFY(opener.opened.isEmpty());
        QCOMPARE(settings::ignoredVersion().read(), QStringLiteral("1.3.0"));

        // The next start-up stays quiet about it; a newer one is offered again.
        check(true);
        QCOMPARE(shown(), Shown::nothing);
        _api.answerData(record("1.3.1"));
        check(true);
        QCOMPARE(shown(), Shown::optionalPrompt);
    }

    void tryTheNewVersionClosesThenOpensTheDownload() {
        RecordingUrlOpener& opener = _opener;
        _api.answerData(record("1.3.0"));
        check(false);
        DialogUtil::instance()->pressConfirm(topmostId());
        QVERIFY(dialogs().isEmpty());
        QCOMPARE(opener.opened, QList<QUrl>{QUrl(kAddress)});
        // Confirming stores nothing. With the key at null since init(), read() falls back to the
        // product version of this process instead of giving 1.3.0.
        QCOMPARE(settings::ignoredVersion().read(), DeviceFacts::ofThisProcess().productVersion);
    }

    void forcedPromptOpensTheDownloadAndStays() {
        RecordingUrlOpener& opener = _opener;
        _api.answerData(record("2.0.0", 1));
        check(true);
        QCOMPARE(shown(), Shown::forcedPrompt);
        const QVariantMap widget = widgetOf(dialogs().first());
        QCOMPARE(widget.value("confirmText").toString(), QStringLiteral("Update Now"));
        QCOMPARE(widget.value("confirmWidth").toDouble(), 135.0);
        QCOMPARE(widget.value("contentComponent").toUrl(), kUpdateContent);

        // The id is kept to press the same dialog twice. Two opened addresses and an unchanged id
        // show that the forced prompt stayed open and was not closed and shown again.
        const int id = topmostId();
        DialogUtil::instance()->pressConfirm(id);
        DialogUtil::instance()->pressConfirm(id);
        QCOMPARE(opener.opened, (QList<QUrl>{QUrl(kAddress), QUrl(kAddress)}));
        QCOMPARE(dialogs().size(), 1);
        QCOMPARE(topmostId(), id);
    }

    void aPromptWithoutADownloadAddressOpensNothing_data() {
        QTest::addColumn<int>("forceUpdate");
        QTest::addColumn<QJsonValue>("address"); // Undefined: no member
        // An optional prompt closes on confirm even when there is nothing to open, which leaves 0
        // dialogs; a forced one stays and leaves 1.
        QTest::addColumn<int>("dialogsLeft");
        QTest::newRow("optional, no address") << 0 << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("forced, no address") << 1 << QJsonValue(QJsonValue::Undefined) << 1;
        QTest::newRow("optional, address null") << 0 << QJsonValue(QJsonValue::Null) << 0;
        // Anything but a web page could start a program on the user's computer.
        QTest::newRow("a local program") << 1 << QJsonValue("file:///C:/Windows/System32/calc.exe") << 1;
        QTest::newRow("another scheme") << 0 << QJsonValue("ms-settings:network") << 0;
        QTest::newRow("not an address") << 0 << QJsonValue("download it from our website") << 0;
    }

    void aPromptWithoutADownloadAddressOpensNothing() {
        QFETCH(int, forceUpdate);
        QFETCH(QJsonValue, address);
        QFETCH(int, dialogsLeft);
        RecordingUrlOpener& opener = _opener;
        QJsonObject data = record("1.3.0", forceUpdate);
        // The address is removed first and put back only if the row has one, so Undefined tests an
        // absent member and Null a member that is present but null.
        data.remove("address");
        if (!address.isUndefined())
            data.insert("address", address);
        _api.answerData(data);
        check(false);
        QCOMPARE(shown(), forceUpdate == 1 ? Shown::forcedPrompt : Shown::optionalPrompt);

        DialogUtil::instance()->pressConfirm(topmostId());
        QVERIFY(opener.opened.isEmpty());
        // check() has already returned when the button is pressed, so the error reaches the
        // observer instead of being thrown here.
        QCOMPARE(_unhandled.size(), 1);
        QCOMPARE(dialogs().size(), dialogsLeft);
    }

    void versionRecordReadsStrictly() {
        const CheckVersionModel model = CheckVersionModel::fromJson(record("1.3.0", 1));
        QCOMPARE(model.id, 12);
        QCOMPARE(model.version, QStringLiteral("1.3.0"));
        QCOMPARE(model.address, kAddress);
        QCOMPARE(model.content, kNotes);
        QCOMPARE(model.type, QStringLiteral("Windows"));
        QCOMPARE(model.channelId, QStringLiteral("Windows"));
        QCOMPARE(model.status, 1);
        QCOMPARE(model.createTime, QStringLiteral("2025-06-02 10:00:00"));
        QCOMPARE(model.updateTime, QStringLiteral("2025-06-02 10:00:00"));
        QCOMPARE(model.forceUpdate, 1);
        QCOMPARE(model.appType, 1);
        // The trailing underscore is needed because operator is a C++ keyword; the JSON key is
        // still "operator".
        QCOMPARE(model.operator_, QStringLiteral("release"));

        const CheckVersionModel sparse = CheckVersionModel::fromJson(
            json(R"({"version":"1.3.0","content":null,"status":2.0})").toObject());
        // Absent and null members both give an empty optional. The status 2.0 is accepted as 2
        // because it is a whole number; 12.5 is refused in the test below.
        QCOMPARE(sparse.version, QStringLiteral("1.3.0"));
        QVERIFY(!sparse.content);
        QVERIFY(!sparse.id);
        QCOMPARE(sparse.status, 2);
    }

    void versionRecordRefusesMembersOfAnotherType_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::newRow("id as text") << QByteArray(R"("id":"12")");
        QTest::newRow("id with a fraction") << QByteArray(R"("id":12.5)");
        QTest::newRow("address as an object") << QByteArray(R"("address":{})");
        QTest::newRow("content as a list") << QByteArray(R"("content":["a"])");
        QTest::newRow("status as a boolean") << QByteArray(R"("status":true)");
        QTest::newRow("operator as a number") << QByteArray(R"("operator":1)");
        // 1e300 is a valid JSON number but fits no 64-bit integer, so it has to be refused instead
        // of being converted.
        QTest::newRow("appType beyond 64 bits") << QByteArray(R"("appType":1e300)");
    }

    void versionRecordRefusesMembersOfAnotherType() {
        QFETCH(QByteArray, member);
        const QJsonObject data = QJsonDocument::fromJson("{" + member + "}").object();
        // Guards the test data: a typing error in a row would parse to an empty object, and the
        // test would no longer be about the member it names.
        QVERIFY(!data.isEmpty());
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, CheckVersionModel::fromJson(data));
    }

    void versionRecordWritesItsKeysInOrder() {
        const CheckVersionModel model = CheckVersionModel::fromJson(record("1.3.0", 1));
        // The bytes are compared because a QJsonObject sorts its keys and would hide their order.
        // In the raw string, \n is a backslash and an n, the JSON escape for the line break in
        // kNotes.
        QCOMPARE(model.toJson(),
                 QByteArray(R"({"id":12,"version":"1.3.0",)"
                            "\"address\":\"https://www.seller.example/download/VelmoProxy-setup.exe\","
                            R"("content":"1. Faster latency test\n2. Minor fixes","type":"Windows",)"
                            R"("channelId":"Windows","status":1,"createTime":"2025-06-02 10:00:00",)"
                            R"("updateTime":"2025-06-02 10:00:00","forceUpdate":1,"appType":1,)"
                            R"("operator":"release"})"));
        // Reading the written text back must give an equal model, so no member is lost or altered
        // on the way.
        QCOMPARE(CheckVersionModel::fromJson(QJsonDocument::fromJson(model.toJson()).object()), model);
        // Empty members are written as null and not left out, so the output has the same twelve
        // keys whatever the model holds.
        QCOMPARE(CheckVersionModel().toJson(),
                 QByteArray(R"({"id":null,"version":null,"address":null,"content":null,"type":null,)"
                            R"("channelId":null,"status":null,"createTime":null,"updateTime":null,)"
                            R"("forceUpdate":null,"appType":null,"operator":null})"));
    }
};

VELMO_TEST_MAIN(VersionCheckerTest, QCoreApplication)
#include "version_checker_test.moc"
