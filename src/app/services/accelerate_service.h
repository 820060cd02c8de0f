#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"
#include "models/line/line.h"
#include "s5_plugin/s5_plugin_state.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <memory>
#include <optional>

class DataProtection;
class EngineChannel;
class S5PluginPlatform;

// Owns the connection: its state, the current line, the connection clock and tunnel watch, and the two
// connection settings ("connectedTime", "accReportId"). Registered lazily by GlobalBinding; the main
// page's first drawing creates it.
//
// Screens only ask for a change (toggleConnection, switchLine); every state has an entry handler that
// does the work and moves on to the next state. See accelerate_service.md for the diagram. The page
// that shows the connection is reached through ConnectionPage only.
class AccelerateService : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(AccelerateService)
    Q_PROPERTY(ConnectState connectState READ connectState NOTIFY connectStateChanged)
    // The state's name ("connecting", ...): QML cannot read enumeration values written in lower case.
    Q_PROPERTY(QString connectStateName READ connectStateName NOTIFY connectStateChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectStateChanged)
    Q_PROPERTY(bool isDisconnected READ isDisconnected NOTIFY connectStateChanged)
    // A Line, or null while there is none.
    Q_PROPERTY(QVariant currentLine READ currentLineOrNull NOTIFY currentLineChanged)
    Q_PROPERTY(qint64 connectedSeconds READ connectedSeconds NOTIFY connectedSecondsChanged)
    Q_PROPERTY(qint64 connectedDuration READ connectedDuration NOTIFY connectedSecondsChanged)
    // The engine's last word on its network lock: true while it blocks all traffic outside the tunnel,
    // whether or not a tunnel runs.
    Q_PROPERTY(bool isNetworkLocked READ isNetworkLocked NOTIFY isNetworkLockedChanged)

public:
    enum class ConnectState {
        disconnected, // no tunnel; next: connecting (connect, line switch) or connected (resume at start)
        connecting,   // checking the line and starting the engine; next: connected or failed
        connected,    // tunnel up, timed and watched; next: closing (disconnect, line switch, tunnel lost)
        closing,      // stopping the engine and reporting the end; next: disconnected
        failed,       // an attempt failed; stopping the engine anyway; next: disconnected
    };
    Q_ENUM(ConnectState)

    // The virtual adapter: its name (also the tunnel's, for the running check) and MTU.
    static inline const QString tunName = QStringLiteral("VelmoProxy Manager");
    static constexpr int tunMtu = 1400;

    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's. The engine is reached through `engine`, which the start-up
    // connects to AppConfig's engine socket; the passwords of the last connected line and of a line
    // loaded with its password still locked are protected and revealed with `protection`.
    AccelerateService(std::unique_ptr<EngineChannel> engine, DataProtection& protection, QObject* parent);
    ~AccelerateService() override;

    ConnectState connectState() const { return connectState_; }
    QString connectStateName() const;
    bool isConnected() const { return connectState_ == ConnectState::connected; }
    bool isDisconnected() const { return connectState_ == ConnectState::disconnected; }
    std::optional<Line> currentLine() const { return currentLine_; }
    QVariant currentLineOrNull() const;
    qint64 connectedSeconds() const { return connectedSeconds_; }
    qint64 connectedDuration() const { return connectedSeconds_; }
    bool isNetworkLocked() const { return isNetworkLocked_; }

    // Disconnected: connects through `line` (none fails with a toast). Connected: disconnects.
    // Otherwise nothing.
    void toggleConnection(std::optional<Line> line);
    // The same for QML: a Line, or null.
    Q_INVOKABLE void toggleConnection(const QVariant& line);
    // While connected: disconnects, then connects through `line`. Otherwise nothing.
    void switchLine(Line line);
    Q_INVOKABLE void switchLine(const QVariant& line);

    // Stops the engine, ends the running connection and sends its stop report; true then. When the
    // stop fails or times out and the engine says the tunnel still runs, the user is warned, the
    // connection is left as it is and the answer is false. A failed stop with no tunnel to be found
    // is logged and the connection is ended all the same.
    QCoro::Task<bool> disconnectVpn();
    // At start: takes over a tunnel still running from an earlier run of the client.
    QCoro::Task<> resumeVpnConnectionState();
    // Loads the engine library. False when the engine says no or cannot be asked (logged): the
    // start-up goes on either way.
    QCoro::Task<bool> loadLibrary();
    // Whether the tunnel is up. Throws EngineChannelError when the engine cannot be asked.
    QCoro::Task<bool> isVpnActive();
    // Asks the engine whether its network lock holds and keeps the answer in isNetworkLocked. An engine
    // that cannot be asked holds no lock (logged).
    QCoro::Task<> refreshNetworkLock();
    // While no connection runs or is being made: releases a lock the engine still holds (its owner's
    // stop does that, with or without a tunnel), then asks again. A running connection keeps its lock
    // until it ends.
    QCoro::Task<> releaseNetworkLock();

Q_SIGNALS:
    void connectStateChanged();
    void currentLineChanged();
    void connectedSecondsChanged();
    // The machine's traffic leaves through another exit now: a tunnel came up, or one ended. Whoever
    // shows the exit IP looks it up again.
    void exitChanged();
    void isNetworkLockedChanged();

private:
    // The one place the state changes: no-op changes are skipped; a change runs the new state's entry
    // handler at once, and a line switch armed for `disconnected` fires right after its handler starts.
    void _setConnectState(ConnectState state);
    void _setCurrentLine(std::optional<Line> line);
    void _setConnectedSeconds(qint64 seconds);
    void _setNetworkLocked(bool locked);

    QCoro::Task<> _onDisconnected();
    QCoro::Task<> _onConnecting();
    QCoro::Task<> _onConnected();
    QCoro::Task<> _onClosing();
    QCoro::Task<> _onFailed();
    // The common end of closing and failing: the engine stopped, a short pause, then disconnected.
    QCoro::Task<> _stopAndSettle();

    // How a start request ended; `problem` is what the user is told when it failed.
    struct EngineStart {
        S5PluginState state;
        QString problem;
    };

    QCoro::Task<bool> _connectVpn(Line line);
    QCoro::Task<EngineStart> _connectWindows(Line line);
    QCoro::Task<> _reportStartAcc(QString feature);
    QCoro::Task<> _reportEndAcc();
    void _updateConnectedSeconds();
    QCoro::Task<> _watchVpn();
    // isVpnActive, with an engine that cannot be asked logged and taken as no tunnel.
    QCoro::Task<bool> _isTunnelUp();
    // Whether ending the connection stops the engine, which also releases its network lock.
    QCoro::Task<bool> _shouldStopEngine();

    ConnectState connectState_ = ConnectState::disconnected;
    std::optional<Line> currentLine_;
    qint64 connectedSeconds_ = 0;
    DataProtection& protection_;
    std::unique_ptr<S5PluginPlatform> s5Plugin_;
    QTimer durationTimer_;
    QTimer vpnWatchTimer_;
    // Set by switchLine until `disconnected` is reached.
    std::optional<Line> lineToSwitchTo_;
    // One running check at a time: a slow engine must not pile them up.
    bool isWatchCheckRunning_ = false;
    // Set when the user ends the connection, until the engine has been told: only that end may release
    // the network lock.
    bool isEndAskedByUser_ = false;
    bool isNetworkLocked_ = false;
};

// ConnectState for QML, which reads enumeration values only by capitalised names:
// `AccelerateService.connectState === ConnectStates.Connected`. The values are ConnectState's own, so a
// reordering there reaches every status picture and text.
namespace ConnectStates {
Q_NAMESPACE
QML_ELEMENT
enum Value {
    Disconnected = int(AccelerateService::ConnectState::disconnected),
    Connecting = int(AccelerateService::ConnectState::connecting),
    Connected = int(AccelerateService::ConnectState::connected),
    Closing = int(AccelerateService::ConnectState::closing),
    Failed = int(AccelerateService::ConnectState::failed),
};
Q_ENUM_NS(Value)
} // namespace ConnectStates
