/*
 * Passes a tap on connect to the connection service or answers it with a warning, and starts the
 * region lookup without waiting for it.
 */
#include "pages/main/main_page_actions.h"

#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "utils/async.h"
#include "utils/toast_loading_util.h"

#include <QCoreApplication>

MainPageActions::MainPageActions(QObject* parent) : QObject(parent) {}

void MainPageActions::toggleConnection() {
    AccelerateService* connection = AccelerateService::to();
    const std::optional<Line> selected = MainController::to()->selectedLine();
    // The controller keeps its own copy of the chosen line, which can outlast the stored one, so
    // the copy is looked up among the stored lines before connecting.
    if (!connection->isDisconnected() ||
        (selected && LineManageService::to()->allLines().contains(*selected))) {
        connection->toggleConnection(selected);
        return;
    }
    ToastLoadingUtil::showToast(
        QCoreApplication::translate("MainPageActions", "Please select the line first"), ToastType::warn);
}

void MainPageActions::retryRegionLookup() {
    startDetached(ToastLoadingUtil::perform([] { return UserService::to()->refreshIpAddressAndRegion(); }));
}
