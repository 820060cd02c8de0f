/*
 * Translates between DemoMode values and the names used on the demo's control path. Both
 * directions and the full list read the same kNames table, so the two translations cannot drift
 * apart.
 */
#include "demo_mode.h"

#include <array>
#include <utility>

namespace {

// A mode without a row here gets an empty name and cannot be selected by name. Row order is also
// the order of demoModeNames().
constexpr std::array kNames = {
    std::pair{DemoMode::normal, "normal"},
    std::pair{DemoMode::httpError, "http-500"},
    std::pair{DemoMode::envelopeUnauthorized, "code-401"},
    std::pair{DemoMode::emptyMessage, "empty-msg"},
    std::pair{DemoMode::okWithoutData, "ok-without-data"},
    std::pair{DemoMode::jsonList, "json-list"},
    std::pair{DemoMode::jsonString, "json-string"},
    std::pair{DemoMode::notJson, "not-json"},
    std::pair{DemoMode::truncated, "truncated"},
    std::pair{DemoMode::slow, "slow"},
    std::pair{DemoMode::trickle, "trickle"},
    std::pair{DemoMode::oversized, "oversized"},
    std::pair{DemoMode::redirect, "redirect"},
};

} // namespace

QString demoModeName(DemoMode mode) {
    for (const auto& [value, name] : kNames)
        if (value == mode)
            return QString::fromLatin1(name);
    return {};
}

// The match is exact and case-sensitive: "slow" gives DemoMode::slow, "Slow" gives nullopt.
std::optional<DemoMode> demoModeFromName(const QString& name) {
    for (const auto& [value, text] : kNames)
        if (name == QLatin1String(text))
            return value;
    return std::nullopt;
}

QStringList demoModeNames() {
    QStringList names;
    for (const auto& entry : kNames)
        names.append(QString::fromLatin1(entry.second));
    return names;
}
