#include "tunnel.h"

Tunnel::Opened Tunnel::open(const EngineConfig& config) {
    TunAdapter::Created created = TunAdapter::create(config.tun);
    if (!created.adapter)
        return {nullptr, created.error};
    return {std::unique_ptr<Tunnel>(new Tunnel(config, std::move(created.adapter))), {}};
}

Tunnel::Tunnel(EngineConfig config, std::unique_ptr<TunAdapter> adapter)
    : config_(std::move(config)), adapter_(std::move(adapter)) {}
