#include "startup.h"

#include "binding/global_binding.h"
#include "binding/registry.h"
#include "pages/main/main_page_state.h"
#include "platform/known_folders.h"
#include "platform/qt_system_tray.h"
#include "platform/qt_window_control.h"
#include "platform/single_instance.h"
#include "platform/url_opener.h"
#include "utils/assets.h"
#include "utils/async.h"
#include "utils/commons.h"
#include "utils/log_file.h"
#include "utils/settings/settings_store.h"
#include "utils/translations.h"
#include "utils/unhandled_error.h"
#include "velmo_application.h"

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>
#include <mutex>

#ifdef Q_OS_WIN
#include "platform/windows/dpapi_data_protection.h"
#else
#include "platform/linux/sodium_data_protection.h"
#endif
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include "platform/linux/linux_icmp_echo.h"
#else
#error "No ICMP echo facility for this platform yet"
#endif

namespace {

const QSize kWindowSize(1280, 900);
const QString kWindowTitle = QStringLiteral("VelmoProxy Manager");
const QString kSettingsContainer = QStringLiteral("VelmoProxy");
const QUrl kRootApplication(QStringLiteral("qrc:/qt/qml/VelmoProxy/MyApp.qml"));
// The id of the desktop entry, the icon and the AppStream metadata the package installs.
const QString kAppId = QStringLiteral("com.velmoproxy.Manager");
// The tray shows the logo from this file too.
const QString kTrayIcon = QStringLiteral("images/tray_icon_original.ico");

bool stderrIsTerminal() {
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

// Said on standard error whether or not it is a terminal: a start from a desktop entry ends up in the
// session's journal, which is where a user who sees no window looks.
void tellStandardError(const QString& what) {
    std::fprintf(stderr, "velmoproxy: %s\n", what.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

void Startup::attachLogOutputs() {
    static std::once_flag attached;
    std::call_once(attached, [] {
        // Never destroyed: Qt may still report while static objects are torn down at exit.
        auto* file = new RotatingLogFile(clientLogPath());
        commons::log.addOutput(file);
        if (stderrIsTerminal())
            commons::log.addOutput(new commons::StderrLogOutput);
        commons::log.info(
            QStringLiteral("VelmoProxy Manager %1 starts").arg(QStringLiteral(VELMO_PRODUCT_VERSION)));
        if (!file->problem().isEmpty())
            tellStandardError(QStringLiteral("the log file %1 cannot be written: %2")
                                  .arg(QDir::toNativeSeparators(file->path()), file->problem()));
    });
}

WindowControl* WindowControl::create(QQmlEngine*, QJSEngine*) {
    auto* instance = Registry::global().find<WindowControl>();
    QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
    return instance;
}

// This system's implementation of each platform piece.
struct Startup::SystemPieces {
    DesktopUrlOpener urlOpener;
#ifdef Q_OS_WIN
    DpapiDataProtection dataProtection;
#else
    SodiumDataProtection dataProtection;
#endif
    LinuxIcmpEcho icmpEcho;
};

Startup::Startup(QObject* parent) : Startup(std::make_unique<SystemPieces>(), parent) {}

Startup::Startup(std::unique_ptr<SystemPieces> system, QObject* parent)
    : QObject(parent),
      system_(std::move(system)), platform_{system_->urlOpener, system_->dataProtection, system_->icmpEcho} {}

Startup::~Startup() {
    // The QML singletons point into the registry, so the engine goes first.
    engine_.reset();
    Registry::global().clear();
}

int Startup::run(int argc, char* argv[]) {
    // Before the application object, so that what Qt says while it connects to the display is kept too.
    attachLogOutputs();
    VelmoApplication app(argc, argv);
    return exec();
}

int Startup::exec() {
    attachLogOutputs();
    // A second start (the menu entry clicked twice) shows the running client instead of fighting it over
    // the same settings, store and tunnel.
    SingleInstance instance;
    if (instance.claim() == SingleInstance::Role::HandedOver)
        return 0;
    Startup startup;
    connect(&instance, &SingleInstance::activationRequested, &startup, &Startup::showWindow);
    startDetached(startup.start());
    return QCoreApplication::exec();
}

void Startup::showWindow() {
    // Before the window exists there is nothing to raise: its preparation shows it anyway.
    if (windowControl_)
        windowControl_->show();
}

Tray* Startup::registeredTray() {
    Registry& registry = Registry::global();
    return registry.isRegistered<Tray>() ? registry.find<Tray>() : nullptr;
}

QQuickWindow* Startup::window() const {
    return windowControl_ ? windowControl_->window() : nullptr;
}

QCoro::Task<> Startup::start() {
    unhandled_error::installFrameworkHook();
    // These two names decide the application-data folder.
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoProxy"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoProxy Manager"));
    // The texts in the user's language where there is a catalogue for it; dates and numbers keep
    // their one format.
    translations::install(*QCoreApplication::instance());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    // The tray's picture, or the same logo from the installed icon theme with its larger sizes.
    QGuiApplication::setDesktopFileName(kAppId);
    QGuiApplication::setWindowIcon(QIcon::fromTheme(kAppId, QIcon(assetUrl(kTrayIcon).toLocalFile())));

    QPointer<Startup> self(this);
    co_await _init();
    if (!self)
        co_return;
    _buildRootApplication();
}

QCoro::Task<> Startup::_init() {
    Q_ASSERT_X(qobject_cast<QGuiApplication*>(QCoreApplication::instance()), "Startup",
               "the start-up needs the application object");
    QPointer<Startup> self(this);
    co_await SettingsStore::global().open(kSettingsContainer, known_folders::documentsDir());
    if (!self)
        co_return;
    emit settingsOpened();
    // The logger is ready as soon as it exists: the outputs were attached before the application object.
    co_await _setupWindow();
}

QCoro::Task<> Startup::_setupWindow() {
    auto* control = new QtWindowControl(&Startup::registeredTray);
    Registry::global().put<WindowControl>(control, true);
    windowControl_ = control;
    co_await control->initialize();
    // Runs on while the root application is built; it waits for the window by itself.
    startDetached(prepareWindow(control));
}

QCoro::Task<> Startup::prepareWindow(WindowControl* target) {
    QPointer<WindowControl> control(target);
    co_await control->waitUntilReadyToShow();
    if (!control)
        co_return;
    control->hideTitleBar();
    if (control->isFullScreen())
        control->leaveFullScreen();
    if (control->isMaximized())
        control->unmaximize();
    if (control->isMinimized())
        control->restore();
    control->setSize(kWindowSize);
    control->centerOnPointerScreen();
    control->setBackgroundColor(QColor(0, 0, 0, 0));
    control->setSkipTaskbar(false);
    control->setTitle(kWindowTitle);
    control->setResizable(false);
    control->show();
    control->focus();
    control->setHasShadow(false);
}

void Startup::_buildRootApplication() {
    GlobalBinding::dependencies(platform_);
    // The bundled font, so that the fixed layout measures the same on every machine.
    if (const QString family = registerBundledFont(); !family.isEmpty())
        QGuiApplication::setFont(QFont(family));

    engine_ = std::make_unique<QQmlApplicationEngine>();
    // Where the client's QML module lies; Qt 6.4 does not search there by itself, and without it the
    // module's QML types are missing in files outside the module's top folder.
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Every QML error reaches the handler once, through this signal, instead of the console.
    engine_->setOutputWarningsToStandardError(false);
    connect(engine_.get(), &QQmlEngine::warnings, this, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& warning : warnings)
            unhandled_error::report(warning.toString());
    });
    // What went wrong while the root application loads is also why the client cannot start.
    QStringList loadErrors;
    const QMetaObject::Connection collectWarnings =
        connect(engine_.get(), &QQmlEngine::warnings, this, [&loadErrors](const QList<QQmlError>& warnings) {
            for (const QQmlError& warning : warnings)
                loadErrors << warning.toString();
        });
    const QMetaObject::Connection collectFailure = connect(
        engine_.get(), &QQmlApplicationEngine::objectCreationFailed, this, [&loadErrors](const QUrl& url) {
            loadErrors << QStringLiteral("%1 could not be created").arg(url.toString());
        });
    engine_->load(kRootApplication);
    disconnect(collectWarnings);
    disconnect(collectFailure);

    auto* window = engine_->rootObjects().isEmpty()
                       ? nullptr
                       : qobject_cast<QQuickWindow*>(engine_->rootObjects().constFirst());
    if (!window) {
        _failToStart(loadErrors);
        return;
    }
    Registry::global().attachWindow(window);
    windowControl_->attach(window);
    _setUpMainPageListeners();
    emit rootApplicationBuilt();
}

void Startup::_failToStart(const QStringList& reasons) {
    // Without its window the client could only linger invisibly: it says why and ends with a failure.
    const QString why =
        reasons.isEmpty() ? QStringLiteral("no reason was given") : reasons.join(QStringLiteral("; "));
    commons::log.error(QStringLiteral("The window could not be built: ") + why);
    tellStandardError(QStringLiteral("the window could not be built, so the client ends: %1 (the log is %2)")
                          .arg(why, QDir::toNativeSeparators(clientLogPath())));
    // Queued: the start-up may run before the event loop does, and exit() only ends a running loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
}

void Startup::_setUpMainPageListeners() {
    Registry& registry = Registry::global();
    if (!registry.isRegistered<Tray>())
        registry.put<Tray>(new QtSystemTray(nullptr), true);
    // A child of the start-up: it lives as long as the process runs the client.
    auto* pageState = new MainPageState(registry.find<WindowControl>(), registry.find<Tray>(), this);
    pageState->initState();
}
