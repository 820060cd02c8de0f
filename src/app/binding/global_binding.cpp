#include "binding/global_binding.h"

#include "binding/registry.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"

void GlobalBinding::dependencies() {
    Registry& registry = Registry::global();
    registry.lazyPut<AccelerateService>([] { return new AccelerateService(nullptr); });
    registry.lazyPut<LineManageService>([] { return new LineManageService(nullptr); });
    registry.lazyPut<UserService>([] { return new UserService(nullptr); });
}
