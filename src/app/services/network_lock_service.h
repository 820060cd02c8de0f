#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"

#include <QObject>
#include <QQmlEngine>

// The user's network lock: the two choices the network lock page switches (kept in the settings and
// sent with every connection) and whether the engine's lock blocks all traffic right now with no
// tunnel to carry it, which the main page tells with its two ways out. Registered lazily by
// GlobalBinding; the engine itself is reached through the connection service.
class NetworkLockService : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(NetworkLockService)
    Q_PROPERTY(bool networkLock READ networkLock WRITE setNetworkLock NOTIFY networkLockChanged)
    Q_PROPERTY(bool allowLan READ allowLan WRITE setAllowLan NOTIFY allowLanChanged)
    // The lock holds and no connection runs or is being made: nothing leaves the machine.
    Q_PROPERTY(
        bool isBlockingWithoutTunnel READ isBlockingWithoutTunnel NOTIFY isBlockingWithoutTunnelChanged)

public:
    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's.
    explicit NetworkLockService(QObject* parent);

    void onInit() override;

    bool networkLock() const;
    bool allowLan() const;
    bool isBlockingWithoutTunnel() const;

    // Stored at once; they reach the engine with the next connection. Turning the lock off while no
    // connection runs releases a lock the engine still holds; a running connection keeps its lock until
    // the user ends it, whose stop releases it.
    void setNetworkLock(bool on);
    void setAllowLan(bool allowed);

    // The main page's way out that is not connecting: the lock off, and released.
    Q_INVOKABLE void turnOff();

Q_SIGNALS:
    void networkLockChanged();
    void allowLanChanged();
    void isBlockingWithoutTunnelChanged();
};
