#include "services/user_service.h"

#include "http/http.h"
#include "models/ip_query_result.h"
#include "models/line/line.h"
#include "services/accelerate_service.h"
#include "utils/async.h"

#include <QPointer>

#include <memory>

UserService::UserService(QObject* parent) : QObject(parent) {}

void UserService::onInit() {
    connect(AccelerateService::to(), &AccelerateService::exitChanged, this,
            [this] { startDetached(refreshIpAddressAndRegion()); });
}

QCoro::Task<> UserService::refreshIpAddressAndRegion() {
    // Only the newest lookup applies: an older one that lands late describes an exit that may be gone.
    const quint64 lookup = ++lookupsStarted_;
    const AccelerateService* connection = AccelerateService::to();
    if (connection->isConnected()) {
        // The tunnel's exit is the line itself. Availability stays as the last lookup made while not
        // connected decided it.
        const std::optional<Line> line = connection->currentLine();
        _setIpAddress(line ? std::optional<QString>(line->ip) : std::nullopt);
        _setRegion(line ? std::optional<QString>(line->address) : std::nullopt);
        co_return;
    }

    // A connection that comes up while the API is asked makes its answer stale: the tunnel changes the
    // exit, and the availability was judged for the address without it.
    auto connectionCameUp = std::make_shared<bool>(false);
    const QMetaObject::Connection watch =
        connect(connection, &AccelerateService::connectStateChanged, this, [connection, connectionCameUp] {
            if (!connection->isDisconnected())
                *connectionCameUp = true;
        });
    QPointer<UserService> self(this);
    const QPointer<const AccelerateService> connectionAlive(connection);
    const ExResponse answer = co_await apiClient().get(QStringLiteral("/ip/getIpAddressAndRegion"));
    disconnect(watch);
    if (!self || lookup != lookupsStarted_)
        co_return;
    if (*connectionCameUp || !connectionAlive || !connectionAlive->isDisconnected())
        co_return;

    // No answer at all while the engine's network lock holds is the lock at work, not the region: the
    // client stays usable, so that the user can connect (or turn the lock off) from the main page.
    if (!answer.statusCode) {
        auto checkingLock = AccelerateService::to()->refreshNetworkLock();
        co_await std::move(checkingLock);
        if (!self || lookup != lookupsStarted_ || !connectionAlive || !connectionAlive->isDisconnected())
            co_return;
        if (connectionAlive->isNetworkLocked()) {
            _setIpAddress(std::nullopt);
            _setRegion(std::nullopt);
            co_return;
        }
    }

    // A failed answer counts as no data even if its envelope carried some: the API did not vouch for it.
    const bool hasData = !answer.isNotOk() && answer.hasData();
    if (hasData && !answer.data.isObject())
        co_return;
    const IpQueryResult result = hasData ? IpQueryResult::fromJson(answer.data.toObject()) : IpQueryResult{};
    _setIpAddress(result.ipAddress);
    _setRegion(result.region);
    _setIsMainland(result.isMainland.value_or(true));
    _setIsServiceAvailable(result.ipAddress && result.region && !isMainland_);
}

void UserService::_setIpAddress(std::optional<QString> value) {
    if (ipAddress_ == value)
        return;
    ipAddress_ = std::move(value);
    emit ipAddressChanged();
}

void UserService::_setRegion(std::optional<QString> value) {
    if (region_ == value)
        return;
    region_ = std::move(value);
    emit regionChanged();
}

void UserService::_setIsMainland(bool value) {
    if (isMainland_ == value)
        return;
    isMainland_ = value;
    emit isMainlandChanged();
}

void UserService::_setIsServiceAvailable(bool value) {
    if (isServiceAvailable_ == value)
        return;
    isServiceAvailable_ = value;
    emit isServiceAvailableChanged();
}
