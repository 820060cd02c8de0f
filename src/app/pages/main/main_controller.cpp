#include "pages/main/main_controller.h"

MainController::MainController(QObject* parent) : QObject(parent) {}

void MainController::onInit() {}

void MainController::onReady() {
    emit startupCompletionStarted();
}
