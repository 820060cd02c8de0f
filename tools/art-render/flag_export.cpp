/*
 * Turns the flag set's SVG files into small SVG files that each hold a ready-drawn PNG. For each
 * flag, rsvg-convert draws the bitmap, QPainter rounds its corners, and the PNG is embedded as
 * base64 in a new SVG wrapper. Tool, source flags and destination folder are checked before the
 * first flag is drawn. A failure throws and stops the run, while flags already written stay.
 */
#include "flag_export.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QImage drawnByRsvg(const QString& program, const QString& file, QSize pixels) {
    QProcess rsvg;
    rsvg.start(program,
               {QStringLiteral("--width"), QString::number(pixels.width()), QStringLiteral("--height"),
                QString::number(pixels.height()), QStringLiteral("--keep-aspect-ratio"), file});
    // waitForFinished is false both when the program cannot start and when it takes longer than 30
    // seconds; the exit status tells a crash from a normal end.
    if (!rsvg.waitForFinished(30000) || rsvg.exitStatus() != QProcess::NormalExit || rsvg.exitCode() != 0)
        fail(QStringLiteral("rsvg-convert could not draw %1: %2")
                 .arg(file, QString::fromLocal8Bit(rsvg.readAllStandardError()).trimmed()));
    const QImage image = QImage::fromData(rsvg.readAllStandardOutput(), "PNG");
    // With the aspect ratio kept, a flag of another shape comes out smaller than asked and is
    // refused here. Output that is no PNG gives a null image of size 0x0 and fails too.
    if (image.size() != pixels)
        fail(QStringLiteral("rsvg-convert drew %1 at another size than %2x%3")
                 .arg(file)
                 .arg(pixels.width())
                 .arg(pixels.height()));
    return image;
}

QByteArray roundedPng(const QImage& flag, double radius) {
    QImage rounded(flag.size(), QImage::Format_ARGB32_Premultiplied);
    rounded.fill(Qt::transparent);
    {
        QPainter painter(&rounded);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The flag is used as a texture brush anchored at the top left, so it covers the shape
        // exactly once and the rounded edge is antialiased.
        painter.setBrush(flag);
        painter.drawRoundedRect(QRectF(QPointF(0, 0), flag.size()), radius, radius);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    rounded.save(&buffer, "PNG");
    return png;
}

// The width and height are logical, the viewBox is in pixels: size 24x24 at scale 2 gives width 24
// and viewBox 0 0 48 48, so the bitmap stays sharp on dense screens.
QByteArray svgHolding(const QByteArray& png, QSize size, QSize pixels) {
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
               "width=\"%1\" height=\"%2\" viewBox=\"0 0 %3 %4\">\n"
               "<image width=\"%3\" height=\"%4\" xlink:href=\"data:image/png;base64,%5\"/>\n"
               "</svg>\n")
        .arg(size.width())
        .arg(size.height())
        .arg(pixels.width())
        .arg(pixels.height())
        .arg(QString::fromLatin1(png.toBase64()))
        .toUtf8();
}

} // namespace

int writeFlags(const FlagSet& flagSet, const QDir& flagSource, const QDir& clientDir) {
    const QString rsvg = QStandardPaths::findExecutable(QStringLiteral("rsvg-convert"));
    if (rsvg.isEmpty())
        fail(QStringLiteral("rsvg-convert (Debian package librsvg2-bin) is missing: run scripts/bootstrap"));
    const QStringList flags = flagSource.entryList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name);
    if (flags.isEmpty())
        fail(QStringLiteral("no flags in %1: run scripts/bootstrap").arg(flagSource.path()));
    const QDir folder(clientDir.filePath(flagSet.folder));
    // Creates the folder itself with its parents; an existing folder counts as success.
    if (!folder.mkpath(QStringLiteral(".")))
        fail(QStringLiteral("cannot create %1").arg(folder.path()));

    const QSize pixels = flagSet.size * flagSet.scale;
    for (const QString& name : flags) {
        const QImage flag = drawnByRsvg(rsvg, flagSource.filePath(name), pixels);
        // The radius is given in logical pixels, so it grows with the bitmap: 3 at scale 2 becomes
        // 6.
        const QByteArray svg =
            svgHolding(roundedPng(flag, flagSet.cornerRadius * flagSet.scale), flagSet.size, pixels);
        // Drops the four characters of ".svg": "us.svg" becomes "US".
        const QString code = name.chopped(4).toUpper();
        QSaveFile output(folder.filePath(code + QStringLiteral(".svg")));
        // QSaveFile replaces the target only on commit(), so a failed write leaves an older flag
        // as it was.
        if (!output.open(QIODevice::WriteOnly) || output.write(svg) != svg.size() || !output.commit())
            fail(QStringLiteral("cannot write %1: %2").arg(output.fileName(), output.errorString()));
    }
    return int(flags.size());
}
