#include "services/accelerate_service.h"

AccelerateService::AccelerateService(QObject* parent) : QObject(parent) {}

void AccelerateService::_setConnection(bool isConnected, std::optional<Line> currentLine) {
    _isConnected = isConnected;
    _currentLine = std::move(currentLine);
}

QCoro::Task<bool> AccelerateService::loadLibrary() {
    co_return false;
}

QCoro::Task<> AccelerateService::resumeVpnConnectionState() {
    co_return;
}
