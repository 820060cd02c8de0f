#include "services/accelerate_service.h"

AccelerateService::AccelerateService(QObject* parent) : QObject(parent) {}

void AccelerateService::_setConnection(bool isConnected, std::optional<Line> currentLine) {
    _isConnected = isConnected;
    _currentLine = std::move(currentLine);
}
