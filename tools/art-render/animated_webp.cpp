/*
 * Encodes a list of equally sized pictures as one endlessly looping WebP with libwebp's animation
 * encoder. Each frame is converted, imported and added with its start time, then a closing time
 * stamp ends the last frame and the file is assembled in memory. Any failing step throws, and no
 * partial result is returned.
 */
#include "animated_webp.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const char* step) {
    throw std::runtime_error(std::string("animated WebP: ") + step + " failed");
}

} // namespace

QByteArray encodeAnimatedWebp(const QList<QImage>& frames, int frameMs) {
    // Must come first, since the canvas size is taken from the first frame.
    if (frames.isEmpty())
        fail("an animation without frames");
    const QSize size = frames.first().size();

    WebPAnimEncoderOptions options;
    if (!WebPAnimEncoderOptionsInit(&options))
        fail("setting up the encoder");
    options.anim_params.loop_count = 0; // forever
    std::unique_ptr<WebPAnimEncoder, decltype(&WebPAnimEncoderDelete)> encoder(
        WebPAnimEncoderNew(size.width(), size.height(), &options), &WebPAnimEncoderDelete);
    WebPConfig config;
    if (!encoder || !WebPConfigInit(&config))
        fail("setting up the encoder");
    // Lossy colour keeps the many soft-edged frames small; the alpha plane stays exact.
    config.lossless = 0;
    config.quality = 90;
    config.alpha_quality = 100;

    int timestamp = 0;
    for (const QImage& frame : frames) {
        // WebP wants straight (not premultiplied) alpha.
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        // A WebPPicture owns C memory, so it is freed below before a failure is thrown.
        WebPPicture picture;
        // Every frame must have the canvas size, because the whole picture is replaced each time.
        if (rgba.size() != size || !WebPPictureInit(&picture))
            fail("preparing a frame");
        // Makes the import fill the ARGB buffer, the form the animation encoder works in; YUV
        // input would be converted with some loss.
        picture.use_argb = 1;
        picture.width = size.width();
        picture.height = size.height();
        const bool imported = WebPPictureImportRGBA(&picture, rgba.constBits(), int(rgba.bytesPerLine()));
        const bool added = imported && WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added)
            fail("adding a frame");
        // The encoder wants start times, not durations: three frames of 40 ms start at 0, 40 and
        // 80, and the closing stamp is 120.
        timestamp += frameMs;
    }
    // The last frame lasts until this closing time stamp.
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr))
        fail("closing the animation");

    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAssemble(encoder.get(), &data))
        fail("assembling the file");
    // Copies the bytes, so the encoder's buffer can be released right after.
    QByteArray bytes(reinterpret_cast<const char*>(data.bytes), qsizetype(data.size));
    WebPDataClear(&data);
    return bytes;
}
