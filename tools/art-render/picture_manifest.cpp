/*
 * Reads the JSON manifest into plain structs and checks it on the way, so that later steps can
 * rely on its values. Qt's JSON getters return empty or zero values for absent or mistyped fields,
 * and the checks are written to refuse exactly those. The first bad entry throws with its name,
 * and no partly filled manifest reaches the caller.
 */
#include "picture_manifest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Output paths come from our own manifest, but a slip must never write outside the client's folder.
QString relativePath(const QJsonValue& value, const QString& what) {
    const QString path = value.toString();
    // A path must already be in its cleaned form, so "a/../b", "./a" and "a/" are refused. Once
    // cleaned, ".." can only stand at the front, which makes the last test enough. A value that is
    // not a string reads as empty and fails as well.
    if (path.isEmpty() || QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path ||
        path.startsWith(u".."))
        fail(QStringLiteral("%1: \"%2\" is not a plain relative path").arg(what, path));
    return path;
}

QSize size(const QJsonValue& value, const QString& what) {
    const QJsonArray pair = value.toArray();
    // Reading before the length check is harmless: a missing element gives 0. So does a fraction,
    // so [24, 2.5] becomes 24x0 and is refused as empty.
    const QSize result(pair.at(0).toInt(), pair.at(1).toInt());
    if (pair.size() != 2 || result.isEmpty())
        fail(QStringLiteral("%1: size must be [width, height] of positive whole numbers").arg(what));
    return result;
}

PictureEntry picture(const QJsonObject& entry) {
    PictureEntry item;
    item.path = relativePath(entry.value(u"path"), QStringLiteral("picture"));
    item.art = entry.value(u"art").toString();
    item.glyph = entry.value(u"glyph").toString();
    // Equal means that both are set or neither is.
    if (item.art.isEmpty() == item.glyph.isEmpty())
        fail(QStringLiteral("%1: give either \"art\" or \"glyph\"").arg(item.path));
    if (!item.glyph.isEmpty()) {
        // Read for glyphs only; for art the color stays invalid, even if the entry names one.
        item.color = QColor::fromString(entry.value(u"color").toString());
        if (!item.color.isValid())
            fail(QStringLiteral("%1: a glyph needs a \"color\"").arg(item.path));
    }
    item.size = size(entry.value(u"size"), item.path);
    if (entry.contains(u"ripple")) {
        const QJsonObject ripple = entry.value(u"ripple").toObject();
        // Missing or mistyped numbers become 0 and fail the limits below.
        item.ripple = Ripple{ripple.value(u"art").toString(), ripple.value(u"grow").toDouble(),
                             ripple.value(u"frames").toInt(), ripple.value(u"frameMs").toInt()};
        // One frame would not move, and a grow below 1 would shrink the ring. The suffix must be
        // .webp because the writer chooses the format by it and encodes a ripple as animated WebP.
        if (item.ripple->art.isEmpty() || item.ripple->grow < 1 || item.ripple->frames < 2 ||
            item.ripple->frameMs <= 0 || !item.path.endsWith(u".webp"))
            fail(QStringLiteral("%1: a ripple needs art, grow >= 1, frames >= 2, frameMs > 0 and a .webp "
                                "picture")
                     .arg(item.path));
    }
    return item;
}

} // namespace

PictureManifest readPictureManifest(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(file, input.errorString()));
    QJsonParseError error;
    const QJsonObject root = QJsonDocument::fromJson(input.readAll(), &error).object();
    // Must be tested before root is used: after a parse error root is just an empty object.
    if (error.error != QJsonParseError::NoError)
        fail(QStringLiteral("%1: %2 at offset %3").arg(file, error.errorString()).arg(error.offset));

    PictureManifest manifest;
    // 1 when the scale is absent or not a whole number.
    manifest.scale = root.value(u"scale").toInt(1);
    for (const QJsonValue& entry : root.value(u"pictures").toArray())
        manifest.pictures << picture(entry.toObject());

    const QJsonObject flags = root.value(u"flags").toObject();
    // The values follow the field order of FlagSet. The flags section is required, because its
    // folder and size are checked; the source is only read from and is taken as it is.
    manifest.flags = FlagSet{flags.value(u"source").toString(),
                             relativePath(flags.value(u"folder"), QStringLiteral("flags")),
                             size(flags.value(u"size"), QStringLiteral("flags")),
                             flags.value(u"scale").toInt(1), flags.value(u"cornerRadius").toDouble()};

    const QJsonObject fonts = root.value(u"fonts").toObject();
    manifest.fonts.folder = relativePath(fonts.value(u"folder"), QStringLiteral("fonts"));
    for (const QJsonValue& name : fonts.value(u"files").toArray())
        manifest.fonts.files << name.toString();

    for (const QJsonValue& value : root.value(u"licenses").toArray()) {
        const QJsonObject copy = value.toObject();
        // Only the destination has to stay inside the client's folder, so only "to" is checked.
        manifest.licenses << FileCopy{copy.value(u"from").toString(),
                                      relativePath(copy.value(u"to"), QStringLiteral("license"))};
    }
    return manifest;
}
