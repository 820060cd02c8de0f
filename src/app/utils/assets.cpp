#include "utils/assets.h"

#include <QCoreApplication>
#include <QDir>

QUrl assetUrl(const QString& relativePath) {
    return QUrl::fromLocalFile(QDir(QCoreApplication::applicationDirPath()).filePath(relativePath));
}
