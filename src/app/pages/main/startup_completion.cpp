#include "pages/main/startup_completion.h"

#include "binding/registry.h"
#include "http/http.h"
#include "services/accelerate_service.h"
#include "services/device_service.h"
#include "services/user_service.h"
#include "utils/async.h"
#include "utils/dialog_util.h"
#include "utils/toast_loading_util.h"
#include "utils/version_checker_util_qml.h"

#include <QCoreApplication>
#include <QPointer>

#include <memory>

StartupCompletion::StartupCompletion(QObject* parent)
    : QObject(parent), exitProcess_([](int status) { QCoreApplication::exit(status); }) {}

void StartupCompletion::setExitProcess(std::function<void(int status)> exitProcess) {
    exitProcess_ = std::move(exitProcess);
}

QCoro::Task<> StartupCompletion::run() {
    QPointer self(this);
    QCoro::Task<bool> settingUp = initEnv();
    const bool isSetUp = co_await std::move(settingUp);
    if (!self || !isSetUp)
        co_return;
    startDetached(AccelerateService::to()->resumeVpnConnectionState());
    startDetached(VersionCheckerUtilQml::to()->check(true));
}

QCoro::Task<bool> StartupCompletion::initEnv() {
    QPointer self(this);
    if (!agreedPrivacy.read()) {
        QCoro::Task<bool> asking = DialogUtil::showSplashPrivacyDialog();
        const bool agreed = co_await std::move(asking);
        if (!self)
            co_return false;
        agreedPrivacy.write(agreed);
    }
    if (!agreedPrivacy.read()) {
        exitProcess_(0);
        co_return false;
    }

    configureApiClient(&DeviceService::registeredIdentity);

    // Registered only once its fields are set, so the first request already carries them all.
    const std::function<QCoro::Task<DeviceService*>()> makeDeviceService =
        []() -> QCoro::Task<DeviceService*> {
        auto service = std::make_unique<DeviceService>(nullptr);
        QCoro::Task<DeviceService*> initializing = service->init();
        co_await std::move(initializing);
        co_return service.release();
    };
    QCoro::Task<DeviceService*> registering =
        Registry::global().putAsync<DeviceService>(makeDeviceService, true);
    co_await std::move(registering);
    if (!self)
        co_return false;

    QCoro::Task<bool> loadingLibrary = AccelerateService::to()->loadLibrary();
    co_await std::move(loadingLibrary);
    if (!self)
        co_return false;

    // A lock left by an earlier run (the engine kept it over a crash or a restart) is known before the
    // first lookup, which it would make fail, and the main page says at once that traffic is blocked.
    QCoro::Task<> checkingLock = AccelerateService::to()->refreshNetworkLock();
    co_await std::move(checkingLock);
    if (!self)
        co_return false;

    const std::function<QCoro::Task<>()> lookUpExitIp = [] {
        return UserService::to()->refreshIpAddressAndRegion();
    };
    QCoro::Task<> lookingUp = ToastLoadingUtil::perform(lookUpExitIp);
    co_await std::move(lookingUp);
    co_return bool(self);
}
