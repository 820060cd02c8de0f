#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"
#include "models/line/line.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <optional>

// Owns the connection: its state, the current line, the connection clock and tunnel watch, and the two
// connection settings. Registered lazily by GlobalBinding; the main page's first drawing creates it.
class AccelerateService : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(AccelerateService)

public:
    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's.
    explicit AccelerateService(QObject* parent);

    // What other services read of the connection. The connection state machine will own both; until it
    // exists they change only through _setConnection.
    bool isConnected() const { return _isConnected; }
    std::optional<Line> currentLine() const { return _currentLine; }

    // Loads the engine library through the bridge; the answer is not used by the start-up.
    QCoro::Task<bool> loadLibrary();
    // Takes over a tunnel still running from an earlier run of the client.
    QCoro::Task<> resumeVpnConnectionState();

    // Stand-in for the state machine's entry into and exit from the connected state.
    void _setConnection(bool isConnected, std::optional<Line> currentLine);

private:
    bool _isConnected = false;
    std::optional<Line> _currentLine;
};
