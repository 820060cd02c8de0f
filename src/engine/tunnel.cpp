#include "tunnel.h"

#include "forwarding_settings_conversion.h"
#include "local_network_collision.h"
#include "routing_constants.h"
#include "routing_plan.h"

#include <QDebug>

Tunnel::Opened Tunnel::open(const EngineConfig& config, const QString& stateDir, Tunnel* previous) {
    // A run that ended without its teardown must not leave its rules in front of ours. While a tunnel
    // of this run is up, everything in the engine's range is its own.
    if (!previous) {
        if (const QString problem = routing::removeRoutingLeftovers(stateDir); !problem.isEmpty())
            qWarning().noquote() << "leftovers of an earlier run:" << problem;
    }
    const QString previousInterface = previous ? previous->adapter_->interfaceName() : QString();
    if (const QString collision =
            routing::findLocalNetworkCollision(config.tun.address, config.tun.netmask, previousInterface);
        !collision.isEmpty())
        return {nullptr, collision};
    ForwardingSettingsConversion settings = forwardingSettingsFor(config);
    if (!settings.settings)
        return {nullptr, settings.error};

    // From here on, returning without the tunnel destroys what was built so far, in reverse order.
    const int slot = previous ? (previous->routingSlot_ + 1) % routing::kRoutingSlotCount : 0;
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
    routing_.reset();
    dataPlane_.reset();
    adapter_.reset();
}
