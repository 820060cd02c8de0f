/*
 * Fills the global registry with factories for the application's services and builds none of them:
 * each object comes into being at its first lookup. The platform pieces are captured by reference
 * from the caller's structure, so a factory that runs much later still reads from it. Each object
 * gets a null parent because the registry's own pointer deletes it.
 */
#include "binding/global_binding.h"

#include "binding/registry.h"
#include "platform/local_socket_engine_channel.h"
#include "platform/platform_pieces.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/network_lock_service.h"
#include "services/user_service.h"
#include "utils/app_config.h"
#include "utils/commons_qml.h"
#include "utils/ping_util.h"
#include "utils/version_checker_util_qml.h"
#include "webview/web_controller_qml.h"

void GlobalBinding::dependencies(const PlatformPieces& platform) {
    Registry& registry = Registry::global();
    registry.lazyPut<AccelerateService>([&protection = platform.dataProtection] {
        // The engine socket name is read from the configuration when this factory runs, at the
        // first lookup, not at registration.
        return new AccelerateService(
            std::make_unique<LocalSocketEngineChannel>(AppConfig::current().engineSocket), protection,
            nullptr);
    });
    registry.lazyPut<LineManageService>(
        [&protection = platform.dataProtection] { return new LineManageService(protection, nullptr); });
    registry.lazyPut<UserService>([] { return new UserService(nullptr); });
    registry.lazyPut<NetworkLockService>([] { return new NetworkLockService(nullptr); });
    registry.lazyPut<CommonsQml>([&opener = platform.urlOpener] { return new CommonsQml(opener, nullptr); });
    registry.lazyPut<WebControllerQml>(
        [&opener = platform.urlOpener] { return new WebControllerQml(opener, nullptr); });
    registry.lazyPut<VersionCheckerUtilQml>(
        [&opener = platform.urlOpener] { return new VersionCheckerUtilQml(opener, nullptr); });
    registry.lazyPut<PingUtil>([&echo = platform.icmpEcho] { return new PingUtil(echo, nullptr); });
}
