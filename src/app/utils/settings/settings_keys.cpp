/*
 * Builds a new handle on each call, pairing a key's stored name with its default; renaming a key
 * here would make values saved under the old name read as absent.
 */
#include "utils/settings/settings_keys.h"

#include "platform/package_info.h"

namespace settings {

Setting<bool> agreedPrivacy() {
    return {QStringLiteral("agreedPrivacy"), false};
}

Setting<QString> deviceId() {
    return {QStringLiteral("deviceId"), QString()};
}

Setting<qint64> connectedTime() {
    return {QStringLiteral("connectedTime"), 0};
}

LineJsonSetting lastConnectedLine(DataProtection& protection) {
    return LineJsonSetting(QStringLiteral("lastConnectedLine"), protection);
}

Setting<QJsonObject> accReportId() {
    return {QStringLiteral("accReportId"), QJsonObject()};
}

Setting<bool> networkLock() {
    return {QStringLiteral("networkLock"), false};
}

Setting<bool> allowLan() {
    return {QStringLiteral("allowLan"), false};
}

Setting<QString> ignoredVersion() {
    // Evaluated on each call and not saved by reading, so the default is not tied to an earlier
    // run's version.
    return {QStringLiteral("ignoredVersion"), package_info::runningVersion()};
}

} // namespace settings
