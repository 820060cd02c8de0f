#include "binding/global_binding.h"

#include "binding/registry.h"
#include "platform/local_socket_engine_channel.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "utils/app_config.h"

void GlobalBinding::dependencies() {
    Registry& registry = Registry::global();
    registry.lazyPut<AccelerateService>([] {
        return new AccelerateService(
            std::make_unique<LocalSocketEngineChannel>(AppConfig::current().engineSocket), nullptr);
    });
    registry.lazyPut<LineManageService>([] { return new LineManageService(nullptr); });
    registry.lazyPut<UserService>([] { return new UserService(nullptr); });
}
