/*
 * Builds the client's real window inside the test process, drives it with simulated input, and
 * tears it down again. start() assembles the parts in dependency order: demo API and engine,
 * settings and configuration, services in the global registry, then the QML engine that loads the
 * window; stop() takes them down from the window back to the engine. Lookups by object name feed
 * the pointer actions, which send their events to the window itself. The registry, the settings
 * store and the current configuration are process-wide, so start() resets what an earlier test may
 * have left in them, and prepareProcess() has to open the store before the first start().
 */
#include "main_window_fixture.h"

#include "await_task.h"
#include "binding/global_binding.h"
#include "binding/registry.h"
#include "http/http.h"
#include "main_page_fixture.h"
#include "models/line/line_group.h"
#include "pages/main/main_binding.h"
#include "pages/main/main_controller.h"
#include "platform/known_folders.h"
#include "services/accelerate_service.h"
#include "services/device_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/assets.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QtTest>

#include <chrono>

namespace {

const QUrl kRootApplication(QStringLiteral("qrc:/qt/qml/VelmoProxy/MyApp.qml"));

// Process-wide rather than a member, so a path chosen through the static useEngineSocket() holds
// for each later start(), whichever fixture object runs it. Empty means the fake engine.
QString& realEngineSocket() {
    static QString path;
    return path;
}

// Goes by the visible flags alone: an item with zero opacity, or one clipped out of view, still
// counts as shown. A null item would give true, so callers pass items they have already found.
bool isShownItem(QQuickItem* item) {
    for (QQuickItem* at = item; at; at = at->parentItem())
        if (!at->isVisible())
            return false;
    return true;
}

} // namespace

void MainWindowFixture::useApi(const QUrl& baseUrl) {
    using namespace std::chrono_literals;
    // Starts from the options the services' tests use and replaces two of them, the deadline for
    // the whole request staying above the wait for an answer (6 s over 4 s).
    ApiClientOptions options = main_page_fixture::apiOptions(baseUrl);
    // The window draws while the answers come: a little more time than the services' own tests give.
    options.receiveTimeout = 4s;
    options.deadline = 6s;
    configureApiClient(options);
}

MainWindowFixture::MainWindowFixture() = default;

// The services sit in the global registry, which outlives this object; without stop() they would
// remain after the platform pieces and the engine they were built on are destroyed.
MainWindowFixture::~MainWindowFixture() {
    stop();
}

void MainWindowFixture::useEngineSocket(const QString& socketPath) {
    realEngineSocket() = socketPath;
}

void MainWindowFixture::prepareProcess() {
    // Qt Quick Controls takes its style when the first controls are loaded, so this has to come
    // before any QML.
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // As the client does: every screen measures with the bundled font where it has been built.
    const QString family = registerBundledFont();
    if (!family.isEmpty())
        QGuiApplication::setFont(QFont(family));
    // Waits until the store is open, because start() writes to it straight away.
    awaitTask(SettingsStore::global().open(QStringLiteral("VelmoProxy"), known_folders::documentsDir()));
}

// On failure the parts built so far stay in place; the next stop(), or the stop() at the top of
// the next start(), removes them.
bool MainWindowFixture::start(QString* failure) {
    stop();
    warnings.clear();
    // listen() runs only while there is no port yet, so a second start() on the same fixture keeps
    // the demo server and its port and merely resets it.
    if (demo.port() == 0 && !demo.listen()) {
        *failure = QStringLiteral("demo API: ") + demo.errorString();
        return false;
    }
    demo.reset();
    // stop() destroyed the previous fake, so each start gets a new one. With a real socket chosen,
    // `engine` stays null, and the configuration below reads that as the sign to use the chosen
    // path.
    if (realEngineSocket().isEmpty()) {
        engine = std::make_unique<FakeEngine>();
        if (!engine->listen()) {
            *failure = QStringLiteral("the fake engine cannot listen");
            return false;
        }
    }
    // The store outlives the window, so the connection state of an earlier test would otherwise
    // come back. Other keys keep their values across start(), which lets a test restart the window
    // and find its settings again.
    for (const QString& key : {settings::connectedTime().key(), settings::accReportId().key(),
                               settings::lastConnectedLine(platform.dataProtection).key()})
        SettingsStore::global().write(key, QJsonValue::Null);

    AppConfig config = AppConfig::defaults();
    config.apiBaseUrl = demo.baseUrl();
    config.websiteBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:8932"));
    config.engineSocket = engine ? engine->socketPath() : realEngineSocket();
    // Made current before the services are built: engineAtConfiguredSocket() below is given no
    // path of its own.
    AppConfig::setCurrent(config);
    useApi(demo.baseUrl());

    // Line files of an earlier test have to go before refreshLineGroups() reads the stored groups.
    // The names are listed first, so removing files does not disturb the loop.
    QDir documents(known_folders::documentsDir());
    for (const QString& name : documents.entryList({QStringLiteral("line_manage*")}, QDir::Files))
        documents.remove(name);
    platform.urlOpener.opened.clear();
    platform.urlOpener.succeeds = true;
    platform.icmpEcho.answer = {};
    Registry& registry = Registry::global();
    GlobalBinding::dependencies(platform.pieces());
    MainBinding::dependencies();
    registry.put<LineManageService>(new LineManageService(platform.dataProtection, nullptr));
    awaitTask(LineManageService::to()->refreshLineGroups());
    // The connection service first: the user service listens to it from its creation on.
    registry.put<AccelerateService>(
        new AccelerateService(test_support::engineAtConfiguredSocket(), platform.dataProtection, nullptr));
    registry.put<UserService>(new UserService(nullptr));

    _qml = std::make_unique<QQmlApplicationEngine>();
    _qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
    _qml->setOutputWarningsToStandardError(false);
    // Connected before load(), so that warnings raised while the root is being built are collected
    // too. With the QML engine as context object, the connection ends together with it.
    QObject::connect(_qml.get(), &QQmlEngine::warnings, _qml.get(), [this](const QList<QQmlError>& found) {
        for (const QQmlError& warning : found) {
            const QString text = warning.toString();
            // The artwork is rendered by its own build step and may be missing from a partial build.
            if (text.contains(QLatin1String("/images/")) || text.contains(QLatin1String("/assets/")))
                continue;
            warnings << text;
        }
    });
    _qml->load(kRootApplication);
    // Null both when loading failed and when the root object is not a window; either way the
    // collected warnings become the reason.
    _window = _qml->rootObjects().isEmpty() ? nullptr
                                            : qobject_cast<QQuickWindow*>(_qml->rootObjects().constFirst());
    if (!_window) {
        *failure = QStringLiteral("the root application was not built: ") + warnings.join(QLatin1Char('\n'));
        return false;
    }
    _window->show();
    if (!QTest::qWaitForWindowExposed(_window)) {
        *failure = QStringLiteral("the window was not shown");
        return false;
    }
    // Key events and active focus need an active window, so being exposed is not enough for the
    // tests that type or press Tab.
    _window->requestActivate();
    if (!QTest::qWaitForWindowActive(_window)) {
        *failure = QStringLiteral("the window did not become active");
        return false;
    }
    moveAway();
    return true;
}

// qFail() records the failure but does not leave the function, so the result is returned for a
// caller that restarts the window in the middle of a test and must not go on without it.
bool MainWindowFixture::startForTest() {
    QString failure;
    const bool started = start(&failure);
    if (!started)
        QTest::qFail(qPrintable(failure), __FILE__, __LINE__);
    return started;
}

// The warnings are copied before stop(), so those raised by the teardown itself do not fail the
// test.
void MainWindowFixture::stopForTest() {
    const QStringList seen = warnings;
    stop();
    if (!seen.isEmpty())
        QTest::qFail(qPrintable(seen.join(QLatin1Char('\n'))), __FILE__, __LINE__);
}

void MainWindowFixture::stop() {
    // Closes from the top down while the window still exists. The loop ends only because each
    // closeTopmost() takes a dialog off the list.
    while (!DialogUtil::instance()->openDialogs().isEmpty())
        DialogUtil::closeTopmost();
    ToastLoadingUtil::removeAllLoading();
    // The QML engine owns the window, so the pointer is dropped before the engine is destroyed.
    // The fake engine goes last, after the registry has let go of the connection service that
    // talks to it.
    _window = nullptr;
    _qml.reset();
    Registry::global().clear();
    engine.reset();
}

QQuickItem* MainWindowFixture::find(const QString& objectName) const {
    return _window ? test_support::find(_window->contentItem(), objectName) : nullptr;
}

QQuickItem* MainWindowFixture::findShown(const QString& objectName) const {
    if (!_window)
        return nullptr;
    for (QQuickItem* item : test_support::findAll(_window->contentItem(), objectName))
        if (isShownItem(item))
            return item;
    return nullptr;
}

QQuickItem* MainWindowFixture::waitForShown(const QString& objectName, int timeoutMs) const {
    QQuickItem* item = nullptr;
    // The predicate stores its latest find in `item`, so the item that ended the wait is the one
    // returned, without a second search.
    const bool appeared =
        QTest::qWaitFor([&] { return (item = findShown(objectName)) != nullptr; }, timeoutMs);
    return appeared ? item : nullptr;
}

// A missing or hidden item gives the same empty string as an empty text, so comparing with an
// empty string does not prove that the item is there.
QString MainWindowFixture::textOf(const QString& objectName) const {
    QQuickItem* item = findShown(objectName);
    return item ? item->property("text").toString() : QString();
}

QQuickItem* MainWindowFixture::currentPage() const {
    QQuickItem* stack = find(QStringLiteral("routeStack"));
    return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
}

void MainWindowFixture::click(QQuickItem* item) {
    // The event goes to the window at that point, so an item lying on top of this one would
    // receive the click instead.
    QTest::mouseClick(_window, Qt::LeftButton, {}, centreOf(item));
}

void MainWindowFixture::moveOver(QQuickItem* item) {
    // Two steps: hover trackers react to movement, not to where the pointer happens to be.
    const QPoint at = centreOf(item);
    QTest::mouseMove(_window, at + QPoint(1, 1));
    QTest::mouseMove(_window, at);
}

// Characters must be in Latin-1: toLatin1() turns others into 0, which is no usable key.
void MainWindowFixture::type(const QString& text) {
    for (const QChar character : text) {
        if (character == u'\n')
            QTest::keyClick(_window, Qt::Key_Return);
        else
            QTest::keyClick(_window, character.toLatin1());
    }
}

void MainWindowFixture::clickShown(const QString& objectName) {
    QQuickItem* item = waitForShown(objectName);
    // The check returns from this function only; the calling test carries on with the failure
    // recorded.
    QVERIFY2(item, qPrintable(objectName + QStringLiteral(" is not shown")));
    click(item);
}

void MainWindowFixture::waitForFrame() const {
    // The spy exists before the update is requested, so the frame cannot slip by unnoticed.
    QSignalSpy drawn(_window, &QQuickWindow::frameSwapped);
    _window->update();
    QVERIFY(drawn.wait(2000));
}

void MainWindowFixture::moveAway() {
    QTest::mouseMove(_window, QPoint(_window->width() - 3, _window->height() - 3));
}

QString MainWindowFixture::shownToast() const {
    return isShown(QStringLiteral("toast")) ? textOf(QStringLiteral("toastMessage")) : QString();
}

QUrl MainWindowFixture::shownToastIcon() const {
    QQuickItem* icon = findShown(QStringLiteral("toastIcon"));
    return icon ? icon->property("source").toUrl() : QUrl();
}

void MainWindowFixture::registerDevice() {
    // stop() empties the registry, so the service is needed anew after each start(); a repeated
    // call within one start does nothing.
    if (!Registry::global().isRegistered<DeviceService>())
        awaitTask(Registry::global().putAsync<DeviceService>([] {
            return (new DeviceService(nullptr, DeviceFacts{true, QStringLiteral("1.2.0")}))->init();
        }));
}

void MainWindowFixture::storeSampleGroup() {
    LineGroup group(QStringLiteral("Line1"), QDateTime::currentMSecsSinceEpoch());
    // One instant for the whole group: a line ending 1 ms before it is stored as expired, one
    // ending exactly at it is not.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (const DemoLine& sample : demo.lines())
        group.lines.append(Line(group.header, sample.unit.ip, sample.unit.port, sample.unit.username,
                                sample.unit.password, sample.feature, sample.ipKind, sample.address,
                                sample.locationCode, sample.endTime, sample.endTime < now,
                                !sample.knownToSeller));
    awaitTask(LineManageService::to()->saveOrUpdateLineGroup(group));
}

// Matches by feature and returns the store's own copy, whose ids are what rowOf() needs. With no
// Line to return, a missing sample ends the whole test process, so storeSampleGroup() must have
// run.
Line MainWindowFixture::storedLine(int sample) const {
    const QString feature = demo.lines().at(sample).feature;
    for (const Line& line : LineManageService::to()->allLines())
        if (line.feature == feature)
            return line;
    qFatal("sample line %d is not stored", sample);
}

QQuickItem* MainWindowFixture::rowOf(int sample) const {
    const LineId id = storedLine(sample).groupLineId();
    // Rows share one object name, so a row is told apart by line id and group id together.
    for (QQuickItem* row : test_support::findAll(_window->contentItem(), QStringLiteral("lineRow")))
        if (row->isVisible() && row->property("lineId").toLongLong() == id.lineId &&
            row->property("groupId").toLongLong() == id.groupId)
            return row;
    return nullptr;
}

void MainWindowFixture::saveScreenshot(const QString& name) const {
    const QString folder =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    _window->grabWindow().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
