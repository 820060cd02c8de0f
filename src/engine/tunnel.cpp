#include "tunnel.h"

#include "forwarding_settings_conversion.h"
#include "local_network_collision.h"
#include "routing_constants.h"
#include "routing_plan.h"

#include <QDebug>

namespace {

constexpr qint64 routingCheckIntervalMs = 1000;

} // namespace

Tunnel::Opened Tunnel::open(const EngineConfig& config, const QString& stateDir, Tunnel* previous,
                            const BeforeRouting& beforeRouting) {
    const int slot = previous ? (previous->routingSlot_ + 1) % routing::kRoutingSlotCount : 0;
    // A run that ended without its full teardown must not leave its rules in front of ours, nor in the
    // slot the new routing takes. The running tunnel's slot is its own and stays as it is.
    const routing::LeftoverCleanup leftovers =
        previous ? routing::removeSlotLeftovers(stateDir, slot) : routing::removeRoutingLeftovers(stateDir);
    if (!leftovers.notices.isEmpty())
        qWarning().noquote() << "leftovers of an earlier run:"
                             << leftovers.notices.join(QStringLiteral("; "));
    if (!leftovers.isClean())
        return {nullptr, QStringLiteral("the routing of an earlier tunnel could not be removed: %1")
                             .arg(leftovers.stillInPlace.join(QStringLiteral("; ")))};
    const QString previousInterface = previous ? previous->adapter_->interfaceName() : QString();
    if (const QString collision =
            routing::findLocalNetworkCollision(config.tun.address, config.tun.netmask, previousInterface);
        !collision.isEmpty())
        return {nullptr, collision};
    ForwardingSettingsConversion settings = forwardingSettingsFor(config);
    if (!settings.settings)
        return {nullptr, settings.error};

    // From here on, returning without the tunnel destroys what was built so far, in reverse order.
    std::unique_ptr<Tunnel> tunnel(new Tunnel(config, slot));
    // An adapter deleted from outside holds no name any more.
    TunAdapter::Created created =
        TunAdapter::create(config.tun, previous && previous->isUp() ? previousInterface : QString());
    if (!created.adapter)
        return {nullptr, created.error};
    tunnel->adapter_ = std::move(created.adapter);

    forwarding::DataPlane::Started started =
        forwarding::DataPlane::start(tunnel->adapter_->fd(), std::move(*settings.settings));
    if (!started.dataPlane)
        return {
            nullptr,
            QStringLiteral("the data plane did not start: %1").arg(QString::fromStdString(started.error))};
    tunnel->dataPlane_ = std::move(started.dataPlane);
    if (beforeRouting) {
        if (const QString error = beforeRouting(tunnel->adapter_->interfaceName()); !error.isEmpty())
            return {nullptr, error};
    }

    const routing::RoutingPlan plan =
        routing::planRouting({tunnel->adapter_->interfaceName(), config.socks.address, config.directRanges,
                              routing::machineHasIpv6(), slot});
    routing::MachineRouting::Applied applied =
        routing::MachineRouting::apply(plan, stateDir, slot, previous ? previous->routing_.get() : nullptr);
    if (!applied.routing)
        return {nullptr, applied.error};
    tunnel->routing_ = std::move(applied.routing);
    qInfo().noquote() << "the machine's traffic is routed into" << tunnel->adapter_->interfaceName();
    return {std::move(tunnel), {}};
}

Tunnel::Tunnel(EngineConfig config, int routingSlot)
    : config_(std::move(config)), routingSlot_(routingSlot) {}

Tunnel::~Tunnel() {
    if (const QString problem = close(); !problem.isEmpty())
        qWarning().noquote() << QStringLiteral("closing %1: %2").arg(name(), problem);
}

QString Tunnel::close() {
    // Nothing may stay routed into an adapter nobody reads, so the routing goes first.
    QString problem = routing_ ? routing_->remove() : QString();
    dataPlane_.reset();
    adapter_.reset();
    // Routes and the address that would not go went with the adapter; what is left now is really left.
    if (!problem.isEmpty())
        problem = routing_->remove();
    routing_.reset();
    return problem;
}

QString Tunnel::findMissingRouting() const {
    if (!routing_)
        return QStringLiteral("the tunnel is closed");
    if (!routingChecked_.isValid() || routingChecked_.hasExpired(routingCheckIntervalMs)) {
        missingRouting_ = routing_->findMissing();
        routingChecked_.start();
    }
    return missingRouting_;
}
