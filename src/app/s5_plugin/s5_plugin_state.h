#pragma once

#include <QString>

#include <optional>

// The outcome of a start request.
enum class S5PluginState {
    ok,           // "OK": the tunnel is up
    unauthorized, // "UNAUTHORIZED": the engine may not set up the VPN; the user may authorise it again
    error,        // any other answer, no answer, or a failed call or file write
};

// How the answer of "startProxy" reads.
inline S5PluginState s5PluginStateFromAnswer(const std::optional<QString>& answer) {
    if (answer == QLatin1String("OK"))
        return S5PluginState::ok;
    if (answer == QLatin1String("UNAUTHORIZED"))
        return S5PluginState::unauthorized;
    return S5PluginState::error;
}
