/*
 * Joins two sources for the screens: the choices are read from and written to the settings on each
 * call, and the blocking state is computed from the connection service. Nothing is cached here, so
 * the signals wired in onInit are what tells the screens to read again. Turning the lock off also
 * starts a release, without waiting for it.
 */
#include "services/network_lock_service.h"

#include "services/accelerate_service.h"
#include "utils/async.h"
#include "utils/commons.h"
#include "utils/settings/settings_keys.h"
#include "utils/settings/settings_store.h"

NetworkLockService::NetworkLockService(QObject* parent) : QObject(parent) {}

void NetworkLockService::onInit() {
    // The setters emit nothing themselves; the store's signal also covers a setting written
    // elsewhere.
    connect(&SettingsStore::global(), &SettingsStore::changed, this, [this](const QString& key) {
        if (key == settings::networkLock().key())
            emit networkLockChanged();
        else if (key == settings::allowLan().key())
            emit allowLanChanged();
    });
    const AccelerateService* connection = AccelerateService::to();
    // The blocking state combines two conditions, so a change of either one must announce it.
    connect(connection, &AccelerateService::isNetworkLockedChanged, this,
            &NetworkLockService::isBlockingWithoutTunnelChanged);
    connect(connection, &AccelerateService::connectStateChanged, this,
            &NetworkLockService::isBlockingWithoutTunnelChanged);
}

bool NetworkLockService::networkLock() const {
    return settings::networkLock().read();
}

bool NetworkLockService::allowLan() const {
    return settings::allowLan().read();
}

bool NetworkLockService::isBlockingWithoutTunnel() const {
    const AccelerateService* connection = AccelerateService::to();
    return connection->isNetworkLocked() && connection->isDisconnected();
}

void NetworkLockService::setNetworkLock(bool on) {
    // Repeating the current choice neither writes nor releases, unlike turnOff.
    if (on == networkLock())
        return;
    commons::log.info(on ? QStringLiteral("The network lock is chosen for the next connections")
                         : QStringLiteral("The network lock is turned off"));
    settings::networkLock().write(on);
    if (!on)
        startDetached(AccelerateService::to()->releaseNetworkLock());
}

void NetworkLockService::setAllowLan(bool allowed) {
    if (allowed != allowLan())
        settings::allowLan().write(allowed);
}

void NetworkLockService::turnOff() {
    settings::networkLock().write(false);
    // Also when the setting was off already: a lock left by an earlier run is released all the same.
    startDetached(AccelerateService::to()->releaseNetworkLock());
}
