#include "pages/main/main_controller.h"

MainController::MainController(QObject* parent) : QObject(parent) {}

void MainController::onInit() {}

void MainController::onReady() {
    emit startupCompletionStarted();
}

QCoro::Task<bool> MainController::setProgress(double) {
    co_return true;
}

QCoro::Task<bool> MainController::refreshLinesInfo(QList<Line>&, RefreshLinesOptions) {
    co_return false;
}

void MainController::setSelectedLine(std::optional<Line> line) {
    _selectedLine = std::move(line);
    emit selectedLineChanged();
}
