/*
 * Cuts the build's version string at its first plus sign.
 */
#include "platform/package_info.h"

namespace package_info {

QString runningVersion() {
    return QStringLiteral(VELMO_PRODUCT_VERSION).section(QLatin1Char('+'), 0, 0);
}

} // namespace package_info
