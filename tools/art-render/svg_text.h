#pragma once

#include <QByteArray>
#include <QColor>
#include <QSize>

// The SVG with every "currentColor" paint turned into color (when color is valid) and the root element's
// width and height set to size, so that the picture has its drawn size as its natural size. Throws
// std::runtime_error when svg is not well-formed XML.
QByteArray preparedSvg(const QByteArray& svg, const QColor& color, QSize size);
