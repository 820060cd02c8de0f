#pragma once

#include "data_plane.h"
#include "engine_config.h"
#include "machine_routing.h"
#include "tun_adapter.h"

#include <QString>

#include <memory>

// One running tunnel: the adapter, the data plane that carries its packets and the routing that sends
// the machine's traffic into it. It is built in that order and taken down in the reverse one, so that no
// traffic is routed into an adapter nobody reads.
class Tunnel {
public:
    struct Opened {
        std::unique_ptr<Tunnel> tunnel;
        QString error; // empty when the tunnel is open; on an error nothing of it is left
    };

    // stateDir holds the record of the routing changes, for the cleanup after a crash.
    static Opened open(const EngineConfig& config, const QString& stateDir);
    ~Tunnel();

    Tunnel(const Tunnel&) = delete;
    Tunnel& operator=(const Tunnel&) = delete;

    const EngineConfig& config() const { return config_; }
    const TunAdapter& adapter() const { return *adapter_; }

    // The name the client knows the tunnel by, as configured.
    const QString& name() const { return config_.tun.name; }
    // True while the adapter exists; someone may delete it from outside at any time.
    bool isUp() const { return adapter_->exists(); }

private:
    explicit Tunnel(EngineConfig config);

    EngineConfig config_;
    std::unique_ptr<TunAdapter> adapter_;
    std::unique_ptr<forwarding::DataPlane> dataPlane_;
    std::unique_ptr<routing::MachineRouting> routing_;
};
