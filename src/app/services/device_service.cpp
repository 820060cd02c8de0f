/*
 * Builds the identity that goes with API requests. The facts taken at construction become channel,
 * device type and version in init(), which must have run before apiIdentity() can report them. The
 * installation id takes another path: it lives in the settings and is read again for each
 * identity. registeredIdentity() reaches the same result through the registry.
 */
#include "services/device_service.h"

#include "platform/package_info.h"
#include "utils/settings/settings_keys.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace {

// RFC 4122 version 4: 122 random bits, the version nibble 4 and the variant bits 10.
QString newUuidV4() {
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Keeps the low four bits and sets the high ones to 4: 0xAB becomes 0x4B, so the third group
    // of the text starts with 4.
    bytes[6] = (bytes[6] & 0x0F) | 0x40;
    // Keeps six random bits under the top bits 10: 0xFF becomes 0xBF.
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    const QString hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())).toHex());
    return hex.mid(0, 8) + QLatin1Char('-') + hex.mid(8, 4) + QLatin1Char('-') + hex.mid(12, 4) +
           QLatin1Char('-') + hex.mid(16, 4) + QLatin1Char('-') + hex.mid(20, 12);
}

} // namespace

DeviceFacts DeviceFacts::ofThisProcess() {
    DeviceFacts facts;
#ifdef Q_OS_WIN
    facts.isWindows = true;
#endif
#ifdef Q_OS_LINUX
    facts.isLinux = true;
#endif
    facts.productVersion = package_info::runningVersion();
    return facts;
}

DeviceService::DeviceService(QObject* parent, DeviceFacts facts)
    : QObject(parent), facts_(std::move(facts)) {}

QCoro::Task<DeviceService*> DeviceService::init() {
    // Each system asks for its own build: a Linux client offered the Windows installer could do
    // nothing with it. Other systems have no build, so the two stay unset there.
    if (facts_.isWindows) {
        channel_ = Channel::windows;
        deviceType_ = QStringLiteral("WINDOWS");
    } else if (facts_.isLinux) {
        channel_ = Channel::linuxDesktop;
        deviceType_ = QStringLiteral("LINUX");
    }
    // Keeps what stands before the first plus sign: "1.2.3+45" gives "1.2.3", and a version
    // without one stays whole.
    packageVersion_ = facts_.productVersion.section(QLatin1Char('+'), 0, 0);
    co_return this;
}

QString DeviceService::deviceId() {
    const Setting<QString> stored = settings::deviceId();
    if (stored.read().isEmpty())
        stored.write(newUuidV4());
    return stored.read();
}

ApiIdentity DeviceService::apiIdentity() {
    ApiIdentity identity;
    identity.deviceId = deviceId();
    identity.deviceType = deviceType_;
    // Without a version the field keeps its default instead of being set to empty text.
    if (!packageVersion_.isEmpty())
        identity.appVersion = packageVersion_;
    if (channel_)
        identity.channelName = channelName(*channel_);
    return identity;
}

ApiIdentity DeviceService::registeredIdentity() {
    if (!Registry::global().isRegistered<DeviceService>())
        throw std::logic_error("API request before the device service is registered");
    return to()->apiIdentity();
}
