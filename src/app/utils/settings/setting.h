#pragma once

#include "utils/settings/settings_store.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>
#include <type_traits>

namespace settings_json {

// A stored value of another JSON type than the handle's reads as absent, so the handle falls back to
// its default: the client never writes one, and guessing a conversion (a string "true" as consent,
// say) would be worse than the default.
template <class T> std::optional<T> from(const QJsonValue& value) {
    if constexpr (std::is_same_v<T, bool>) {
        if (value.isBool())
            return value.toBool();
    } else if constexpr (std::is_same_v<T, qint64>) {
        // Any whole number that fits, whether it was written as 5 or 5.0.
        if (value.isDouble()) {
            const qint64 whole = value.toInteger();
            if (whole != 0 || value.toDouble() == 0.0)
                return whole;
        }
    } else if constexpr (std::is_same_v<T, QString>) {
        if (value.isString())
            return value.toString();
    } else if constexpr (std::is_same_v<T, QJsonObject>) {
        if (value.isObject())
            return value.toObject();
    } else {
        static_assert(!sizeof(T), "no JSON form for this setting type");
    }
    return std::nullopt;
}

template <class T> QJsonValue to(const T& value) {
    return QJsonValue(value);
}

} // namespace settings_json

// A typed view of one key of the global settings store. It holds no value of its own: every handle for
// a key sees the same stored value, and a key that is absent or null reads as the default (which is
// never written).
template <class T> class Setting {
public:
    Setting(QString key, T defaultValue) : key_(std::move(key)), default_(std::move(defaultValue)) {}

    T read() const { return settings_json::from<T>(SettingsStore::global().read(key_)).value_or(default_); }
    void write(const T& value) const { SettingsStore::global().write(key_, settings_json::to(value)); }
    QString key() const { return key_; }

private:
    QString key_;
    T default_;
};
