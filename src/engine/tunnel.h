#pragma once

#include "engine_config.h"
#include "tun_adapter.h"

#include <QString>

#include <memory>

// One running tunnel: the configuration it was started with and the adapter it owns. Destroying it
// takes the adapter down. The packet path will hang off this object, beside the adapter.
class Tunnel {
public:
    struct Opened {
        std::unique_ptr<Tunnel> tunnel;
        QString error; // empty when the tunnel is open
    };

    static Opened open(const EngineConfig& config);

    const EngineConfig& config() const { return config_; }
    const TunAdapter& adapter() const { return *adapter_; }

    // The name the client knows the tunnel by, as configured.
    const QString& name() const { return config_.tun.name; }
    // True while the adapter exists; someone may delete it from outside at any time.
    bool isUp() const { return adapter_->exists(); }

private:
    Tunnel(EngineConfig config, std::unique_ptr<TunAdapter> adapter);

    EngineConfig config_;
    std::unique_ptr<TunAdapter> adapter_;
};
