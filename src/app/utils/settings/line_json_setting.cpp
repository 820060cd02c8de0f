/*
 * Keeps a line's JSON object under one key of the global store, passing its password through
 * protectSecret on the way in and revealSecret on the way out. Both directions edit a copy and
 * touch the password only when it is a string; the other members pass unchanged.
 */
#include "utils/settings/line_json_setting.h"

#include "platform/data_protection.h"
#include "utils/commons.h"
#include "utils/settings/settings_store.h"

namespace {

const QString kPassword = QStringLiteral("password");

} // namespace

LineJsonSetting::LineJsonSetting(QString key, DataProtection& protection)
    : key_(std::move(key)), protection_(&protection) {}

QJsonObject LineJsonSetting::read() const {
    const QJsonValue stored = SettingsStore::global().read(key_);
    // A stored value of another JSON type also reads as an empty object.
    if (!stored.isObject())
        return {};
    QJsonObject line = stored.toObject();
    if (line.value(kPassword).isString()) {
        if (const std::optional<QString> password =
                revealSecret(*protection_, line.value(kPassword).toString()))
            line.insert(kPassword, *password);
        else
            line.remove(kPassword);
    }
    return line;
}

void LineJsonSetting::write(const QJsonObject& line) const {
    QJsonObject stored = line;
    if (stored.value(kPassword).isString()) {
        try {
            stored.insert(kPassword, protectSecret(*protection_, stored.value(kPassword).toString()));
        } catch (const DataProtectionError& error) {
            // The failed call left the clear password in the copy, so it must go before the write
            // below.
            stored.remove(kPassword);
            commons::log.error(QStringLiteral("The password of %1 is not stored: %2")
                                   .arg(key_, QString::fromStdString(error.what())));
        }
    }
    SettingsStore::global().write(key_, stored);
}
