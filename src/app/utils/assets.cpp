#include "utils/assets.h"

#include "utils/commons.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRegularExpression>

namespace {

const QString kFlagFolder = QStringLiteral("assets/countries/");
const QString kNeutralFlag = QStringLiteral("assets/countries/unknown.svg");
const QString kFontFolder = QStringLiteral("fonts");

// ISO 3166-1 alpha-2 ("US"), optionally with a subdivision ("GB-SCT"): letters, digits and one hyphen,
// so the code can name a file in the flag folder and nothing else.
const QRegularExpression
    kPlainCode(QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z]{2}(-[A-Za-z0-9]{1,3})?")));

} // namespace

QDir assetDir() {
    return QDir(QCoreApplication::applicationDirPath());
}

QUrl assetUrl(const QString& relativePath) {
    return QUrl::fromLocalFile(assetDir().filePath(relativePath));
}

QString flagPath(const QString& locationCode, const QDir& folder) {
    if (!kPlainCode.match(locationCode).hasMatch())
        return kNeutralFlag;
    // The flags are named in capitals, as the API sends the codes; a code in small letters is the same place.
    for (const QString& code : {locationCode, locationCode.toUpper()}) {
        const QString path = kFlagFolder + code + QStringLiteral(".svg");
        if (QFileInfo(folder.filePath(path)).isFile())
            return path;
    }
    return kNeutralFlag;
}

QUrl flagUrl(const QString& locationCode) {
    return assetUrl(flagPath(locationCode));
}

QString registerBundledFont(const QDir& folder) {
    const QDir fonts(folder.filePath(kFontFolder));
    QString family;
    for (const QString& file :
         fonts.entryList({QStringLiteral("*.otf"), QStringLiteral("*.ttf")}, QDir::Files)) {
        const int id = QFontDatabase::addApplicationFont(fonts.filePath(file));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        if (id < 0 || families.isEmpty()) {
            commons::log.error(QStringLiteral("The font %1 could not be loaded").arg(fonts.filePath(file)));
            continue;
        }
        if (family.isEmpty())
            family = families.first();
    }
    if (family.isEmpty())
        commons::log.error(QStringLiteral("No font could be loaded from %1").arg(fonts.path()));
    return family;
}
