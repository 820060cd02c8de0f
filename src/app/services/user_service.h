#pragma once

#include "binding/lifecycle.h"
#include "binding/registry.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

#include <optional>

// Owns the exit IP, its location and whether the client is available in that region.
// Registered lazily by GlobalBinding; the main page's first drawing creates it.
class UserService : public QObject, public Lifecycle {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    VELMO_REGISTRY_ACCESS(UserService)
    // null until known
    Q_PROPERTY(QVariant ipAddress READ ipAddressOrNull NOTIFY ipAddressChanged)
    Q_PROPERTY(QVariant region READ regionOrNull NOTIFY regionChanged)
    Q_PROPERTY(bool isMainland READ isMainland NOTIFY isMainlandChanged)
    // False replaces the main page's content by the unavailable-region panel.
    Q_PROPERTY(bool isServiceAvailable READ isServiceAvailable NOTIFY isServiceAvailableChanged)

public:
    // Deliberately not default-constructible: Qt 6.4 would then build QML's own instance instead of
    // asking create() for the registry's.
    explicit UserService(QObject* parent);

    // Looks the exit up again whenever the connection service says it changed, so that service needs
    // to know nothing of this one.
    void onInit() override;

    std::optional<QString> ipAddress() const { return ipAddress_; }
    std::optional<QString> region() const { return region_; }
    bool isMainland() const { return isMainland_; }
    bool isServiceAvailable() const { return isServiceAvailable_; }

    QVariant ipAddressOrNull() const { return ipAddress_ ? QVariant(*ipAddress_) : QVariant(); }
    QVariant regionOrNull() const { return region_ ? QVariant(*region_) : QVariant(); }

    // While connected, takes both values from the connected line; otherwise asks the API. API and
    // network failures block the client (the API client has toasted them) and never throw; a request
    // that got no answer while the engine's network lock holds leaves the client usable. An answer
    // that lands after a newer lookup began, or after a connection came up meanwhile, is dropped.
    QCoro::Task<> refreshIpAddressAndRegion();

Q_SIGNALS:
    void ipAddressChanged();
    void regionChanged();
    void isMainlandChanged();
    void isServiceAvailableChanged();

private:
    void _setIpAddress(std::optional<QString> value);
    void _setRegion(std::optional<QString> value);
    void _setIsMainland(bool value);
    void _setIsServiceAvailable(bool value);

    std::optional<QString> ipAddress_;
    std::optional<QString> region_;
    bool isMainland_ = false;
    bool isServiceAvailable_ = true;
    // Counts the lookups begun, so that one landing after a newer one began can tell.
    quint64 lookupsStarted_ = 0;
};
