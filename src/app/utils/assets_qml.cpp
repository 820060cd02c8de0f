/*
 * Forwards calls from QML to the shared asset functions.
 */
#include "utils/assets_qml.h"

#include "utils/assets.h"

AssetsQml::AssetsQml(QObject* parent) : QObject(parent) {}

QUrl AssetsQml::url(const QString& relativePath) const {
    return assetUrl(relativePath);
}

QUrl AssetsQml::flagUrl(const QString& locationCode) const {
    // The leading :: picks the free function; without it the name means this method.
    return ::flagUrl(locationCode);
}
