/*
 * Starts the whole client through Startup, against a local demo API, and checks its window,
 * start-up order, routes and error reporting. The start-up runs once, in initTestCase, where
 * signal handlers note the order of the steps and take snapshots that startupRunsInOrder examines
 * later. The tests that follow share that one window, so those that navigate return to the main
 * page and wait for the page stack to come to rest. Errors caught by the unhandled-error observer
 * gather in a list that is emptied before each test. Window preparation and maximising are tried
 * on separate windows, leaving the shared one alone.
 */
#include "binding/registry.h"
#include "demo_api_server.h"
#include "pages/main/main_controller.h"
#include "platform/qt_window_control.h"
#include "routes/router.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "startup.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/commons.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"
#include "velmo_application.h"

#include <QCoroTask>
#include <QCursor>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

// The client's one fixed size: the tests expect it as the size, the minimum and the maximum alike.
const QSize kWindowSize(1280, 900);

// Where a window of the client's size belongs: centred in the work area of the display under the pointer.
QPoint expectedTopLeft() {
    // screenAt gives null when the pointer lies on no display, hence the fallback to the primary
    // one.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen->availableGeometry();
    // The area's own origin is added because a work area need not start at zero. With an area of
    // 1920 by 1040 at the origin, the result is (320, 70).
    return {area.left() + (area.width() - kWindowSize.width()) / 2,
            area.top() + (area.height() - kWindowSize.height()) / 2};
}

// Lists the services that exist at this moment, in the same order as kAllServices, so that the two
// lists can be compared directly.
QStringList createdServices() {
    QStringList names;
    Registry& registry = Registry::global();
    if (registry.isCreated<UserService>())
        names << "UserService";
    if (registry.isCreated<AccelerateService>())
        names << "AccelerateService";
    if (registry.isCreated<LineManageService>())
        names << "LineManageService";
    return names;
}

const QStringList kAllServices = {"UserService", "AccelerateService", "LineManageService"};

// What the start-up had done at one of its steps.
struct StartupSnapshot {
    // The defaults describe a start-up that has done nothing yet, so a snapshot that was never
    // taken fails the checks that expect progress.
    bool isSettingsOpen = false;
    bool hasEngine = false;
    // Registered and created are kept apart because the registry can know a type before an
    // instance of it exists.
    bool isControllerRegistered = false;
    bool isControllerCreated = false;
    QStringList services;
    QString currentPage;
    int framesSwapped = 0;
};

// Throws for the posted User event alone; other events take the normal path, so the object can be
// created and destroyed without incident.
class ThrowingReceiver : public QObject {
protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::User)
            throw std::runtime_error("posted event failed");
        return QObject::event(event);
    }
};

class ThrowingItem : public QQuickItem {
public:
    explicit ThrowingItem(QQuickItem* parent) : QQuickItem(parent) {
        // A QQuickItem accepts no mouse buttons by default, and without this the press would pass
        // it by.
        setAcceptedMouseButtons(Qt::LeftButton);
    }

protected:
    void mousePressEvent(QMouseEvent*) override { throw std::runtime_error("mouse press failed"); }
};

} // namespace

class WindowTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // Installed before anything else so that errors during the start-up are caught as well.
        unhandled_error::setObserver([this](const QString& what) { reports_ << what; });
        QScreen* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        // The window is centred on the display under the pointer, so the pointer is put on a known
        // display first. expectedTopLeft reads the same position later.
        QCursor::setPos(screen->geometry().center() + QPoint(17, -23));
        // The start-up completion talks to an API and an engine: local stand-ins only.
        QVERIFY(demoApi_.listen());
        // No update to offer: a prompt over the window would take the clicks of the tests below.
        demoApi_.setMode(QStringLiteral("/version/getVersionApp"), DemoMode::okWithoutData);
        // The configuration has to be current before Startup is built and started, so that the
        // start-up uses the local addresses.
        AppConfig config = AppConfig::defaults();
        config.apiBaseUrl = demoApi_.baseUrl();
        // A path in the test's own home directory keeps the client away from an engine that may be
        // running on this machine.
        config.engineSocket = QDir(test_support::homeDir()).filePath("no-engine.sock");
        AppConfig::setCurrent(config);

        startup_ = std::make_unique<Startup>();
        // Both start-up signals are emitted while start() runs, so the handlers must be connected
        // before it is called.
        connect(startup_.get(), &Startup::settingsOpened, this, [this] {
            // This test is about the window, not the privacy question: it was answered on an earlier run.
            settings::agreedPrivacy().write(true);
            order_ << "settings opened";
            atSettingsOpened_ = snapshot();
        });
        connect(startup_.get(), &Startup::rootApplicationBuilt, this, [this] {
            order_ << "root application built";
            atRootBuilt_ = snapshot();
            // Direct: the frame is counted on the render thread the moment it is swapped, before
            // anything queued behind it (such as the onReady hooks) can run.
            connect(
                startup_->window(), &QQuickWindow::frameSwapped, startup_->window(), [this] { ++frames_; },
                Qt::DirectConnection);
            // Connected at this step because the controller does not exist when the settings are
            // opened, but does once the root application is built.
            connect(MainController::to(), &MainController::startupCompletionStarted, this, [this] {
                order_ << "MainController.onReady";
                atControllerReady_ = snapshot();
            });
        });

        QCoro::waitFor(startup_->start());
        window_ = startup_->window();
        QVERIFY(window_);
        QVERIFY(QTest::qWaitForWindowExposed(window_));
        // A copy, because init empties reports_ before the first test function could look at it.
        startupReports_ = reports_;
        QVERIFY(QTest::qWaitForWindowActive(window_));
        // The start-up completion runs on after the first frame; the tests below look at a settled window.
        const auto requested = [this](const QString& endpoint) {
            // A local copy of the list, so that begin and end belong to the same container.
            const QList<DemoRequest> requests = demoApi_.requests();
            return std::any_of(requests.begin(), requests.end(),
                               [&](const DemoRequest& request) { return request.path.endsWith(endpoint); });
        };
        // Both requests belong to the start-up completion. Once they are made and the loading
        // toast is gone, a short pause lets the rest settle.
        QTRY_VERIFY(requested("/ip/getIpAddressAndRegion") && requested("/version/getVersionApp"));
        QTRY_VERIFY(!ToastLoadingUtil::instance()->loadingVisible());
        QTest::qWait(300);
    }

    void cleanupTestCase() {
        // The observer stays in place while the application is torn down, and must then be removed
        // because it captures this object.
        startup_.reset();
        unhandled_error::setObserver(nullptr);
    }

    // Several tests compare the exact number of reports, so nothing may be left over from an
    // earlier one.
    void init() { reports_.clear(); }

    void windowComesUpPrepared() {
        QCOMPARE(window_->size(), kWindowSize);
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(window_->minimumSize(), kWindowSize);
        QCOMPARE(window_->maximumSize(), kWindowSize);
        QCOMPARE(window_->framePosition(), expectedTopLeft());
        QVERIFY(window_->flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window_->flags().testFlag(Qt::NoDropShadowWindowHint));
        // A plain top-level window is listed in the task bar; a tool window would not be.
        QCOMPARE(window_->flags() & Qt::WindowType_Mask, Qt::Window);
        // All four channels are zero: the window itself is fully transparent, and what is visible
        // comes from the pages.
        QCOMPARE(window_->color().rgba(), qRgba(0, 0, 0, 0));
        QVERIFY2(window_->format().alphaBufferSize() > 0,
                 "the transparent background needs an alpha channel");
        QCOMPARE(window_->title(), QString("VelmoProxy Manager"));
        QCOMPARE(window_->windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QVERIFY(window_->isVisible());
        QVERIFY(window_->isActive());
        QVERIFY(SettingsStore::global().isOpen());

        QQuickItem* page = currentPage();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QString("mainPage"));
        QCOMPARE(page->size(), QSizeF(kWindowSize));
        QQuickItem* overlay = test_support::find(window_->contentItem(), "overlayLayer");
        QVERIFY(overlay);
        QCOMPARE(overlay->size(), QSizeF(kWindowSize));
        QVERIFY2(overlay->z() > test_support::find(window_->contentItem(), "routeStack")->z(),
                 "the overlay layer lies over every page");
        // What a person sees: at the bottom-left corner, the line panel's importer (no group yet).
        const QImage shown = window_->grabWindow();
        // The grabbed image is in device pixels. At a ratio of 1.5, for instance, 1280 by 900
        // becomes 1920 by 1350.
        QCOMPARE(shown.size(), kWindowSize * window_->devicePixelRatio());
        // The sample is taken a few pixels in from the corner, not on the outermost row or column.
        QCOMPARE(shown.pixelColor(2, shown.height() - 3), QColor("#2C2A2E"));
    }

    void startupRunsInOrder() {
        QVERIFY2(startupReports_.isEmpty(), qPrintable(startupReports_.join("\n")));
        // onReady comes after the first frame and may still be outstanding, so it is waited for
        // before the order is compared.
        QTRY_VERIFY(order_.contains("MainController.onReady"));
        // Comparing the complete list also catches a step that ran twice or an unexpected one in
        // between.
        QCOMPARE(order_,
                 (QStringList{"settings opened", "root application built", "MainController.onReady"}));

        // The settings are read before anything of the user interface exists.
        QVERIFY(atSettingsOpened_.isSettingsOpen);
        QVERIFY(!atSettingsOpened_.hasEngine);
        QVERIFY(!atSettingsOpened_.isControllerRegistered);
        QVERIFY(atSettingsOpened_.services.isEmpty());

        // Building the root application entered "/main": the controller exists, and the main page's
        // first drawing has created the three services, all before the first frame.
        QVERIFY(atRootBuilt_.isSettingsOpen);
        QVERIFY(atRootBuilt_.isControllerCreated);
        QCOMPARE(atRootBuilt_.services, kAllServices);
        QCOMPARE(atRootBuilt_.currentPage, QString("mainPage"));
        QCOMPARE(atRootBuilt_.framesSwapped, 0);

        // onReady waits for the first frame and finds the services the start-up completion needs.
        QVERIFY(atControllerReady_.framesSwapped >= 1);
        QVERIFY(atControllerReady_.services.contains("UserService"));
        QVERIFY(atControllerReady_.services.contains("AccelerateService"));
        QCOMPARE(atControllerReady_.services, kAllServices);
        QCOMPARE(order_.count("MainController.onReady"), 1);
    }

    // QML must reach the very objects the registry holds, never instances of its own.
    void qmlSeesTheRegistryInstances_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("pageProperty");
        // The column holds plain QObject pointers, hence the casts: the test compares identity,
        // not type.
        QTest::addColumn<QObject*>("held");
        QTest::newRow("MainController") << "MainController"
                                        << "controller" << static_cast<QObject*>(MainController::to());
        QTest::newRow("UserService") << "UserService"
                                     << "userService" << static_cast<QObject*>(UserService::to());
        QTest::newRow("AccelerateService")
            << "AccelerateService"
            << "accelerateService" << static_cast<QObject*>(AccelerateService::to());
        QTest::newRow("LineManageService")
            << "LineManageService"
            << "lineManageService" << static_cast<QObject*>(LineManageService::to());
    }

    void qmlSeesTheRegistryInstances() {
        QFETCH(QString, type);
        QFETCH(QString, pageProperty);
        QFETCH(QObject*, held);
        // qmlTypeId returns a negative number for a type that is not registered under this module
        // and version.
        const int typeId = qmlTypeId("VelmoProxy", 1, 0, qPrintable(type));
        QVERIFY(typeId >= 0);
        // Two ways into QML are checked: the engine's singleton, and the property through which
        // the main page reaches the same object.
        QCOMPARE(startup_->engine()->singletonInstance<QObject*>(typeId), held);
        QCOMPARE(currentPage()->property(qPrintable(pageProperty)).value<QObject*>(), held);
    }

    void routes_data() {
        // An empty page name marks a route that must be refused. The rows show that names are
        // matched exactly, including the leading slash and the case.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedPage");

        QTest::newRow("network lock") << "/networkLock"
                                      << "networkLockPage";
        QTest::newRow("unknown") << "/nowhere"
                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("without the slash") << "networkLock"
                                           << "";
        QTest::newRow("other case") << "/NetworkLock"
                                    << "";
    }

    void routes() {
        QFETCH(QString, name);
        QFETCH(QString, expectedPage);
        const bool isKnown = !expectedPage.isEmpty();
        Router* router = this->router();
        QQuickItem* stack = test_support::find(window_->contentItem(), "routeStack");
        QVERIFY(router && stack);
        QCOMPARE(router->currentRoute(), QString("/main"));
        QQuickItem* mainPage = currentPage();
        const int depth = stack->property("depth").toInt();
        // Captures from before the push, so that the error line of a refused route, or the silence
        // of a good one, can be checked.
        commons::CaptureLogOutput log;

        QCOMPARE(router->push(name), isKnown);

        // A refused push must leave no trace except one log line; "/nowhere" gives [ERROR] No
        // route named "/nowhere". The empty name is reported the same way, with nothing between
        // the quotes.
        if (!isKnown) {
            QCOMPARE(currentPage(), mainPage);
            QCOMPARE(stack->property("depth").toInt(), depth);
            QCOMPARE(router->currentRoute(), QString("/main"));
            QCOMPARE(log.lines(), QStringList{QString("[ERROR] No route named \"%1\"").arg(name)});
            return;
        }
        QQuickItem* page = currentPage();
        QCOMPARE(page->objectName(), expectedPage);
        QCOMPARE(router->currentRoute(), name);
        QCOMPARE(stack->property("depth").toInt(), depth + 1);
        // The page slides in from the right.
        QVERIFY2(page->x() > 0, qPrintable(QString::number(page->x())));
        QTRY_COMPARE(page->x(), 0.0);
        // The transition has to be over before going back, so that the return starts from a
        // settled stack.
        QTRY_VERIFY(!stack->property("busy").toBool());
        QVERIFY(page->isVisible());
        QVERIFY2(log.lines().isEmpty(), qPrintable(log.lines().join("\n")));

        // The spy must exist before back(), because the signal is expected to have been emitted by
        // the time that call returns. Its arguments are the route that was left and the result
        // handed to back().
        QSignalSpy left(router, &Router::left);
        QVERIFY(router->back(QString("close")));
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().at(0).toString(), name);
        QCOMPARE(left.first().at(1).toString(), QString("close"));
        QTRY_VERIFY(!stack->property("busy").toBool());
        QCOMPARE(currentPage(), mainPage);
        QCOMPARE(router->currentRoute(), QString("/main"));
        QVERIFY(mainPage->isVisible());
    }

    void firstPageStays() {
        Router* router = this->router();
        QQuickItem* mainPage = currentPage();
        // With one page on the stack there is nothing to return to, so back() has to say no and
        // change nothing.
        QVERIFY(!router->back());
        QCOMPARE(currentPage(), mainPage);
        QCOMPARE(router->currentRoute(), QString("/main"));
    }

    void reenteringMainKeepsItsController() {
        MainController* controller = MainController::to();
        Router* router = this->router();
        // Enters "/main" on top of itself. The second page must use the existing controller, and
        // leaving that page must not take the controller away.
        QVERIFY(router->push("/main"));
        QCOMPARE(MainController::to(), controller);
        QVERIFY(router->back());
        QQuickItem* stack = test_support::find(window_->contentItem(), "routeStack");
        QTRY_VERIFY(!stack->property("busy").toBool());
        QCOMPARE(currentPage()->objectName(), QString("mainPage"));
    }

    void qmlErrorsReachTheHandler_data() {
        QTest::addColumn<QByteArray>("qml");
        QTest::addColumn<QString>("expected");

        // This error arises while the object is being created, as the binding is first evaluated.
        QTest::newRow("binding throws")
            << QByteArray("import QtQuick\n"
                          "Item { property int value: { throw new Error(\"binding "
                          "failed\") } }\n")
            << "binding failed";
        // This one arises later, from the event loop: the timer fires once, a millisecond after it
        // starts, when create() has normally returned.
        QTest::newRow("signal handler throws")
            << QByteArray("import QtQuick\n"
                          "Item { Timer { interval: 1; running: true;"
                          " onTriggered: { throw new Error(\"handler failed\") } } }\n")
            << "handler failed";
        QTest::newRow("unknown name") << QByteArray("import QtQuick\n"
                                                    "Item { property int value: missingThing.size }\n")
                                      << "missingThing is not defined";
    }

    void qmlErrorsReachTheHandler() {
        QFETCH(QByteArray, qml);
        QFETCH(QString, expected);
        // The application's own engine is used, because the path from its warnings to the handler
        // is what is being tested.
        QQmlComponent component(startup_->engine());
        component.setData(qml, QUrl::fromLocalFile(test_support::homeDir() + "/Faulty.qml"));
        std::unique_ptr<QObject> object(component.create());
        // A binding that throws does not stop the creation; the object exists and its property
        // keeps a default value.
        QVERIFY2(object, qPrintable(component.errorString()));

        QTRY_VERIFY(!matching(expected).isEmpty());
        // Reported once: not a second time through the console hook.
        QCOMPARE(matching(expected).size(), 1);
        // Counts the whole list too, so that an additional report with a different text would not
        // go unnoticed.
        QCOMPARE(reports_.size(), 1);
        verifyWindowStillWorks();
    }

    void exceptionsFromEventHandlersReachTheHandler_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("expected");
        QTest::newRow("posted event") << "posted"
                                      << "posted event failed";
        QTest::newRow("timer callback") << "timer"
                                        << "timer callback failed";
        QTest::newRow("mouse press in the window") << "mouse"
                                                   << "mouse press failed";
    }

    void exceptionsFromEventHandlersReachTheHandler() {
        QFETCH(QString, source);
        QFETCH(QString, expected);
        ThrowingReceiver receiver;
        // Declared outside the branches so that the item lives until the press has been delivered
        // and reported. Its destruction at the end takes it out of the shared window.
        std::unique_ptr<ThrowingItem> item;
        if (source == "posted") {
            // The event queue takes ownership of the event, so it must come from the heap.
            QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
        } else if (source == "timer") {
            QTimer::singleShot(0, this, [] { throw std::runtime_error("timer callback failed"); });
        } else {
            item = std::make_unique<ThrowingItem>(window_->contentItem());
            item->setSize(QSizeF(40, 40));
            item->setPosition(QPointF(600, 400));
            // Far above the page and the overlay, so that they do not take the click. The item
            // covers x 600 to 640 and y 400 to 440, and the click at (620, 420) hits its middle.
            item->setZ(1000);
            QTest::mouseClick(window_, Qt::LeftButton, {}, QPoint(620, 420));
        }
        // The exact list is expected: one report, holding the exception's text without additions.
        QTRY_COMPARE(reports_, QStringList{expected});
        verifyWindowStillWorks();
    }

    void preparationRepairsWindowState_data() {
        // Each row is a state in which a window might be handed over; the last has a normal state,
        // and just its geometry is wrong.
        QTest::addColumn<Qt::WindowStates>("state");
        QTest::newRow("maximised") << Qt::WindowStates(Qt::WindowMaximized);
        QTest::newRow("minimised") << Qt::WindowStates(Qt::WindowMinimized);
        QTest::newRow("full screen") << Qt::WindowStates(Qt::WindowFullScreen);
        QTest::newRow("minimised from maximised") << (Qt::WindowMinimized | Qt::WindowMaximized);
        QTest::newRow("normal, wrong size") << Qt::WindowStates(Qt::WindowNoState);
    }

    void preparationRepairsWindowState() {
        QFETCH(Qt::WindowStates, state);
        QQuickWindow window;
        // Neither the size nor the position matches the expected result, so the preparation has to
        // set both.
        window.setGeometry(10, 10, 700, 500);
        window.setWindowStates(state);
        window.show();
        QtWindowControl control;
        control.attach(&window);

        QCoro::waitFor(Startup::prepareWindow(&control));

        // Tests the three bits together, because a window can be minimised and maximised at once,
        // as in one of the rows.
        QVERIFY(
            !(window.windowStates() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)));
        QVERIFY(window.isVisible());
        // The window system may apply geometry with a delay, so size and position are polled,
        // while the limits are set on the window object and can be read at once.
        QTRY_COMPARE(window.size(), kWindowSize);
        QTRY_COMPARE(window.framePosition(), expectedTopLeft());
        QCOMPARE(window.minimumSize(), kWindowSize);
        QCOMPARE(window.maximumSize(), kWindowSize);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.isActive());
    }

    void centring_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QPoint>("topLeft");
        // Half of the spare room goes to each side: (1920 - 1280) / 2 is 320 and (1080 - 900) / 2
        // is 90.
        QTest::newRow("full HD") << QRect(0, 0, 1920, 1080) << QPoint(320, 90);
        QTest::newRow("task bar at the bottom") << QRect(0, 0, 1920, 1040) << QPoint(320, 70);
        // The area's origin counts: 1920 + (2560 - 1280) / 2 is 2560.
        QTest::newRow("second display on the right") << QRect(1920, 0, 2560, 1400) << QPoint(2560, 250);
        // A display above the primary one has negative coordinates: -1080 + 90 is -990, which must
        // not be mistaken for too small an area.
        QTest::newRow("display above the primary") << QRect(0, -1080, 1920, 1080) << QPoint(320, -990);
        QTest::newRow("exact fit") << QRect(100, 50, 1280, 900) << QPoint(100, 50);
        // The caption bar at the top must stay on the display.
        QTest::newRow("smaller display") << QRect(0, 0, 1024, 768) << QPoint(0, 0);
        // The width fits exactly and the height is 180 short, so the window starts at the area's
        // own top, 40, and not at 0 or -50.
        QTest::newRow("smaller, offset") << QRect(1920, 40, 1280, 720) << QPoint(1920, 40);
        // The axes are handled separately: the width is too small and stays at the left edge,
        // while the height is still centred, (1200 - 900) / 2 being 150.
        QTest::newRow("narrower only") << QRect(0, 0, 1200, 1200) << QPoint(0, 150);
    }

    void centring() {
        QFETCH(QRect, area);
        QFETCH(QPoint, topLeft);
        QCOMPARE(centredTopLeft(area, kWindowSize), topLeft);
    }

    // The caption bar's double click maximises a window that the user may not resize, and restores it.
    void maximisingLiftsTheFixedSizeUntilRestored() {
        QQuickWindow window;
        window.setGeometry(10, 10, 700, 500);
        QtWindowControl control;
        control.attach(&window);
        QCoro::waitFor(Startup::prepareWindow(&control));
        // The window is to be on screen before it is maximised, so that the change starts from a
        // settled, prepared state.
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        control.maximize();
        QVERIFY(control.isMaximized());
        // The fixed maximum would hold the window at 1280 by 900, so maximising has to raise it in
        // both directions.
        QVERIFY(window.maximumSize().width() > kWindowSize.width());
        QVERIFY(window.maximumSize().height() > kWindowSize.height());

        control.unmaximize();
        QVERIFY(!control.isMaximized());
        // Restoring must bring both limits back, or the user could resize the window from then on.
        QCOMPARE(window.minimumSize(), kWindowSize);
        QCOMPARE(window.maximumSize(), kWindowSize);
        QTRY_COMPARE(window.size(), kWindowSize);
    }

private:
    Router* router() const {
        QQmlEngine* engine = startup_->engine();
        // Taken from the engine's singletons, so the tests drive the same router as the pages do.
        return engine->singletonInstance<Router*>(qmlTypeId("VelmoProxy", 1, 0, "Router"));
    }

    QQuickItem* currentPage() const {
        // Looked up afresh on each call. The result is null when the stack is not there, which
        // callers check or treat as a failure.
        QQuickItem* stack = test_support::find(window_->contentItem(), "routeStack");
        return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
    }

    // Called from within the start-up signals, when the engine, the window or the page stack may
    // not exist yet; what is missing keeps its default value.
    StartupSnapshot snapshot() const {
        StartupSnapshot s;
        s.isSettingsOpen = SettingsStore::global().isOpen();
        s.hasEngine = startup_->engine() != nullptr;
        s.isControllerRegistered = Registry::global().isRegistered<MainController>();
        s.isControllerCreated = Registry::global().isCreated<MainController>();
        s.services = createdServices();
        QQuickWindow* window = startup_->window();
        if (window) {
            QQuickItem* stack = test_support::find(window->contentItem(), "routeStack");
            if (auto* page = stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr)
                s.currentPage = page->objectName();
        }
        s.framesSwapped = frames_;
        return s;
    }

    // Looks for a fragment because a QML report can carry more than the message, such as the file
    // and line.
    QStringList matching(const QString& fragment) const {
        QStringList found;
        for (const QString& report : reports_)
            if (report.contains(fragment))
                found << report;
        return found;
    }

    // The program goes on: the window keeps drawing and the routes keep working.
    void verifyWindowStillWorks() {
        // update() asks for a new frame, and the counter rises only when one has really been
        // swapped, so a stalled render loop is noticed.
        const int before = frames_;
        window_->update();
        QTRY_VERIFY(frames_ > before);
        QVERIFY(window_->isVisible());
        QVERIFY(router()->push("/networkLock"));
        QCOMPARE(currentPage()->objectName(), QString("networkLockPage"));
        QVERIFY(router()->back());
        // back() follows the push without waiting for the slide, so the page is polled, and the
        // stack must be idle again before the next test navigates.
        QTRY_COMPARE(currentPage()->objectName(), QString("mainPage"));
        QQuickItem* stack = test_support::find(window_->contentItem(), "routeStack");
        QTRY_VERIFY(!stack->property("busy").toBool());
    }

    DemoApiServer demoApi_;
    std::unique_ptr<Startup> startup_;
    // Borrowed from startup_ and not to be used after that has been reset.
    QQuickWindow* window_ = nullptr;
    // Appended to by the observer for as long as it is installed, including during the start-up.
    QStringList reports_;
    QStringList order_;
    QStringList startupReports_;
    // Atomic because the render thread increments it while the tests read it on the main thread.
    std::atomic<int> frames_{0};
    StartupSnapshot atSettingsOpened_;
    StartupSnapshot atRootBuilt_;
    StartupSnapshot atControllerReady_;
};

VELMO_TEST_MAIN(WindowTest, VelmoApplication)
#include "window_test.moc"
