/*
 * Checks how DeviceService creates and keeps the device id and which identity headers reach the
 * API. A test calls startDevice() first, which registers a service and points the API client at a
 * demo server in this process. headersOfOneRequest() then makes a real request and returns the
 * headers the server recorded. The id lives in the global settings store, which outlasts a call of
 * startDevice(), so a second call acts like a restart of the program; init() clears the id before
 * each test.
 */
#include "binding/registry.h"
#include "demo_api_server.h"
#include "http/http.h"
#include "platform/known_folders.h"
#include "platform/package_info.h"
#include "services/device_service.h"
#include "test_support.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QUuid>

namespace {

// The third group starts with the version, 4, and the fourth with 8, 9, a or b, which are the
// values the variant bits allow. Braces and capitals do not match.
const QRegularExpression
    kUuidV4(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));

} // namespace

// Needed so that DeviceFacts can be a column type in the test data.
Q_DECLARE_METATYPE(DeviceFacts)

class DeviceServiceTest : public QObject {
    Q_OBJECT

    DemoApiServer _server;

    // What the environment set-up does at start: the service is registered once init() has run, and
    // the API client reads the identity from it before every request.
    DeviceService* startDevice(DeviceFacts facts) {
        // Drops the service of an earlier start, so the new one is built from the facts given
        // here.
        Registry::global().clear();
        // Returns only when init() has finished, so no request can be made with a half-started
        // service.
        DeviceService* device = QCoro::waitFor(Registry::global().putAsync<DeviceService>(
            [facts]() { return (new DeviceService(nullptr, facts))->init(); }, true));
        ApiClientOptions options;
        options.baseUrl = _server.baseUrl();
        options.identity = [] { return DeviceService::to()->apiIdentity(); };
        configureApiClient(options);
        return device;
    }

    // Returns an empty map if the request failed or was not the only one. Header names are looked
    // up in lower case.
    QMap<QByteArray, QByteArray> headersOfOneRequest() {
        // Forgets earlier requests, so that the one counted below is this one.
        _server.reset();
        const ExResponse answer =
            QCoro::waitFor(apiClient().get(QStringLiteral("/ip/getIpAddressAndRegion")));
        for (const DemoFault& fault : _server.unexpectedRequests())
            qWarning() << "refused:" << fault.reason;
        if (answer.isNotOk() || _server.requests().size() != 1)
            return {};
        return _server.requests().first().headers;
    }

    // Reads the file itself and not the store, to show what a later start would find. A missing or
    // unreadable file gives an empty object.
    static QJsonObject settingsFile() {
        QFile file(known_folders::documentsDir() + QStringLiteral("/VelmoProxy.gs"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(_server.listen(), qPrintable(_server.errorString()));
        QCoro::waitFor(SettingsStore::global().open(QStringLiteral("VelmoProxy")));
    }

    // Null makes the id count as not stored, so each test begins like a first start.
    void init() { SettingsStore::global().write(settings::deviceId().key(), QJsonValue::Null); }

    void cleanupTestCase() { Registry::global().clear(); }

    void theFirstRequestCreatesTheIdThatLaterStartsSend() {
        startDevice(DeviceFacts{true, QStringLiteral("1.2.3")});
        // Starting the service does not create an id yet; the first request does.
        QVERIFY(settings::deviceId().read().isEmpty());

        const QByteArray firstId = headersOfOneRequest().value("deviceid");
        QVERIFY2(kUuidV4.match(QString::fromLatin1(firstId)).hasMatch(), firstId.constData());
        QCOMPARE(settings::deviceId().read(), QString::fromLatin1(firstId));
        QCOMPARE(headersOfOneRequest().value("deviceid"), firstId);

        // The store writes to disk later than write() returns, so the file may only be read after
        // the flush.
        QCoro::waitFor(SettingsStore::global().whenFlushed());
        QCOMPARE(settingsFile().value(QStringLiteral("deviceId")).toString(), QString::fromLatin1(firstId));

        // A later start reads the stored id.
        startDevice(DeviceFacts{true, QStringLiteral("1.2.3")});
        QCOMPARE(headersOfOneRequest().value("deviceid"), firstId);
    }

    void anEmptyStoredIdCountsAsMissing() {
        // An empty string is a stored value and not a missing one, yet it must lead to a new id
        // instead of being sent.
        settings::deviceId().write(QString());
        DeviceService* device = startDevice(DeviceFacts{});
        const QString id = device->deviceId();
        QVERIFY2(kUuidV4.match(id).hasMatch(), qPrintable(id));
        QCOMPARE(settings::deviceId().read(), id);
        QCOMPARE(device->deviceId(), id);
    }

    void idsAreRandomVersion4Uuids() {
        DeviceService* device = startDevice(DeviceFacts{});
        QSet<QString> seen;
        for (int i = 0; i < 200; ++i) {
            // Without this the service would return the id it stored in the round before. It also
            // shows that the service keeps no copy that outlives the stored value.
            SettingsStore::global().write(settings::deviceId().key(), QJsonValue::Null);
            const QString id = device->deviceId();
            QVERIFY2(kUuidV4.match(id).hasMatch(), qPrintable(id));
            const QUuid uuid(id);
            // Qt's own reading of the version and variant backs up the pattern above.
            QCOMPARE(uuid.version(), QUuid::Random);
            QCOMPARE(uuid.variant(), QUuid::DCE);
            seen.insert(id);
        }
        // The set drops duplicates, so a size of 200 means that no id came twice.
        QCOMPARE(seen.size(), 200);
    }

    void identityHeaders_data() {
        QTest::addColumn<DeviceFacts>("facts");
        QTest::addColumn<QByteArray>("appVersion");
        QTest::addColumn<QByteArray>("deviceType");
        QTest::addColumn<QByteArray>("channelName");
        QTest::newRow("Windows") << DeviceFacts{true, "2.0.1"} << QByteArray("2.0.1") << QByteArray("WINDOWS")
                                 << QByteArray("Windows");
        QTest::newRow("build metadata is cut off") << DeviceFacts{true, "2.0.1+7"} << QByteArray("2.0.1")
                                                   << QByteArray("WINDOWS") << QByteArray("Windows");
        // Only the part from the plus sign on is cut off; the pre-release part after the hyphen
        // belongs to the version and is sent.
        QTest::newRow("pre-release with build metadata")
            << DeviceFacts{true, "2.1.0-rc.1+build.5"} << QByteArray("2.1.0-rc.1") << QByteArray("WINDOWS")
            << QByteArray("Windows");
        // The Linux client names its own system, so the API offers it the Linux build.
        QTest::newRow("Linux") << DeviceFacts{false, "2.0.1", true} << QByteArray("2.0.1")
                               << QByteArray("LINUX") << QByteArray("Linux");
        // Values for other systems are not defined: the headers go out empty.
        QTest::newRow("neither Windows nor Linux")
            << DeviceFacts{false, "2.0.1"} << QByteArray("2.0.1") << QByteArray() << QByteArray();
        QTest::newRow("no product version")
            << DeviceFacts{true, ""} << QByteArray() << QByteArray("WINDOWS") << QByteArray("Windows");
    }

    void identityHeaders() {
        QFETCH(DeviceFacts, facts);
        QFETCH(QByteArray, appVersion);
        QFETCH(QByteArray, deviceType);
        QFETCH(QByteArray, channelName);

        DeviceService* device = startDevice(facts);
        const auto headers = headersOfOneRequest();
        // The empty map of a failed request would satisfy rows that expect empty headers, so this
        // makes sure that a request really arrived.
        QVERIFY(headers.contains("deviceid"));
        QCOMPARE(headers.value("appversion"), appVersion);
        QCOMPARE(headers.value("devicetype"), deviceType);
        QCOMPARE(headers.value("channelname"), channelName);
        QCOMPARE(device->packageVersion(), QString::fromLatin1(appVersion));
        // On any other system the service has no value at all, and only the header turns that into
        // an empty text.
        QCOMPARE(device->channel().has_value(), facts.isWindows || facts.isLinux);
        QCOMPARE(device->deviceType().has_value(), facts.isWindows || facts.isLinux);
    }

    // Uses the facts of the running build in place of made-up ones, so the expected system is
    // chosen by the platform macros.
    void thisProcessReportsItsBuild() {
        const DeviceFacts facts = DeviceFacts::ofThisProcess();
#ifdef Q_OS_WIN
        QVERIFY(facts.isWindows);
#else
        QVERIFY(!facts.isWindows);
#endif
#ifdef Q_OS_LINUX
        QVERIFY(facts.isLinux);
#endif
        DeviceService* device = startDevice(facts);
        // Takes what stands before the first plus sign, or the whole version if there is none.
        const QString built = QStringLiteral(VELMO_PRODUCT_VERSION).section(QLatin1Char('+'), 0, 0);
        // With an empty version both comparisons below would hold without proving anything.
        QVERIFY(!built.isEmpty());
        QCOMPARE(device->packageVersion(), built);
        QCOMPARE(headersOfOneRequest().value("appversion"), built.toLatin1());
    }
};

VELMO_TEST_MAIN(DeviceServiceTest, QCoreApplication)
#include "device_service_test.moc"
