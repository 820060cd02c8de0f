#pragma once

#include "s5_plugin/s5_proxy_config.h"

#include <QCoroTask>
#include <QString>

#include <optional>

// The operations of the tunnel engine's plug-in. Failures of the channel or of writing the
// configuration reach the caller as exceptions; the plug-in catches nothing.
class S5PluginPlatform {
public:
    virtual ~S5PluginPlatform() = default;

    // The engine's yes/no; no answer reads as no.
    virtual QCoro::Task<bool> loadLibrary() = 0;
    // Writes the configuration for `config`, then asks the engine to start with it. The engine's text
    // answer ("OK", "UNAUTHORIZED", anything else), or none.
    virtual QCoro::Task<std::optional<QString>> startProxy(S5ProxyConfig config) = 0;
    // True once the engine has done the call: the tunnel is down.
    virtual QCoro::Task<bool> stopProxy() = 0;
    // Whether the tunnel of that name is up; no answer reads as no.
    virtual QCoro::Task<bool> isRunning(QString tunName) = 0;
    // Whether the engine's network lock holds (with or without a tunnel); no answer reads as no.
    virtual QCoro::Task<bool> isNetworkLocked() = 0;
};
