#include "pages/main/main_binding.h"

#include "binding/registry.h"
#include "pages/main/main_controller.h"
#include "utils/ping_util.h"

void MainBinding::dependencies() {
    Registry& registry = Registry::global();
    // Entering "/main" again keeps the controller: replacing it would delete the object that the
    // screens and the running start-up hold.
    if (!registry.isRegistered<MainController>())
        ConnectionPage::attach(registry.put(new MainController(*PingUtil::to(), nullptr), true));
}
