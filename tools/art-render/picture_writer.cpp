/*
 * Draws one manifest entry into the client's folder in the format its suffix names. The SVG source
 * is loaded and prepared, then either stored as SVG, drawn once as a bitmap, or drawn as a still
 * with a moving ring for an animated WebP. All three ways end in save(), which puts the finished
 * file in place in one step. Problems are thrown with the picture's or file's name.
 */
#include "picture_writer.h"

#include "animated_webp.h"
#include "svg_text.h"

#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QSvgRenderer>

#include <functional>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

QByteArray readSource(const QString& file) {
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(file, input.errorString()));
    return input.readAll();
}

QByteArray sourceSvg(const PictureEntry& item, const PictureSources& sources) {
    // The manifest sets exactly one of the two, so an empty glyph means art. Art names include
    // their suffix, glyph names do not.
    const QString file = item.glyph.isEmpty() ? sources.art.filePath(item.art)
                                              : sources.glyphs.filePath(item.glyph + QStringLiteral(".svg"));
    return preparedSvg(readSource(file), item.color, item.size);
}

// Draws svg into bounds, through the painter's current transform.
void paintSvg(const QByteArray& svg, QPainter& painter, const QRectF& bounds, const QString& what) {
    QSvgRenderer renderer(svg);
    if (!renderer.isValid())
        fail(QStringLiteral("%1: the SVG source cannot be drawn").arg(what));
    renderer.render(&painter, bounds);
}

QImage rendered(const QByteArray& svg, QSize pixels, const QString& what) {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it must be cleared before drawing onto it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSvg(svg, painter, QRectF(QPointF(0, 0), pixels), what);
    return image;
}

// One cycle of a ring that starts on the picture's own ring and widens and fades away from it.
QList<QImage> rippleFrames(const QImage& still, const QByteArray& ringSvg, const Ripple& ripple,
                           const QString& what) {
    QList<QImage> frames;
    const QRectF bounds(QPointF(0, 0), still.size());
    for (int i = 0; i < ripple.frames; ++i) {
        // Runs from 0 up to but not including 1: four frames give 0, 0.25, 0.5 and 0.75. At 1 the
        // ring would be invisible, and the next cycle starts instead.
        const double t = double(i) / ripple.frames;
        const double eased = 1 - (1 - t) * (1 - t); // fast start, soft landing
        // With grow 1.4, halfway through (t = 0.5) eased is 0.75 and the scale 1.3.
        const double scale = 1 + (ripple.grow - 1) * eased;
        // Each frame starts from the untouched still, so rings of earlier frames do not pile up.
        QImage frame = still;
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(1 - t);
        // Moving the centre to the origin and back makes the ring grow around the middle; scaling
        // alone would push it away from the top left corner.
        painter.translate(bounds.center());
        painter.scale(scale, scale);
        painter.translate(-bounds.center());
        paintSvg(ringSvg, painter, bounds, what);
        frames << frame;
    }
    return frames;
}

// The target is replaced only by commit(). If write returns false or throws, the temporary file is
// dropped and an older picture stays.
void save(const QString& file, const std::function<bool(QIODevice&)>& write) {
    QSaveFile output(file);
    if (!output.open(QIODevice::WriteOnly) || !write(output) || !output.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(file, output.errorString()));
}

} // namespace

void writePicture(const PictureEntry& item, const PictureSources& sources, const QDir& clientDir) {
    const QString file = clientDir.filePath(item.path);
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        fail(QStringLiteral("cannot create the folder of %1").arg(file));
    const QByteArray svg = sourceSvg(item, sources);
    // Lower case, so ".PNG" and ".png" choose the same format.
    const QString format = QFileInfo(file).suffix().toLower();

    if (format == u"svg") {
        // This way never draws the picture, so a broken source has to be found here.
        if (!QSvgRenderer(svg).isValid())
            fail(QStringLiteral("%1: the SVG source cannot be drawn").arg(item.path));
        save(file, [&](QIODevice& out) { return out.write(svg) == svg.size(); });
        return;
    }

    // The size is logical: 24x24 at scale 2 is drawn as 48x48 pixels.
    const QImage still = rendered(svg, item.size * sources.scale, item.path);
    if (item.ripple) {
        // The ring has the still's logical size, so at scale 1 it lies where the picture's own
        // ring is. It gets no color, as with art pictures.
        const QByteArray ring =
            preparedSvg(readSource(sources.art.filePath(item.ripple->art)), {}, item.size);
        const QByteArray webp =
            encodeAnimatedWebp(rippleFrames(still, ring, *item.ripple, item.path), item.ripple->frameMs);
        save(file, [&](QIODevice& out) { return out.write(webp) == webp.size(); });
        return;
    }
    save(file, [&](QIODevice& out) {
        QImageWriter writer(&out, format.toLatin1());
        if (format == u"webp")
            writer.setQuality(100); // lossless: small, sharp-edged pictures and smooth gradients
        // A suffix that Qt has no writer for also ends here. The exception passes through save()
        // before commit(), so nothing is replaced.
        if (!writer.write(still))
            fail(QStringLiteral("%1: %2").arg(item.path, writer.errorString()));
        return true;
    });
}
