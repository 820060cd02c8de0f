#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

// An endlessly repeating animated WebP of equally sized frames shown frameMs
// each. Qt writes only still WebP pictures; it reads animated ones (QMovie, AnimatedImage). Throws
// std::runtime_error when the encoder fails.
QByteArray encodeAnimatedWebp(const QList<QImage>& frames, int frameMs);
