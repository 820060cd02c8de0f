#pragma once

#include "picture_manifest.h"

#include <QDir>

// Where the SVG sources of the pictures are.
struct PictureSources {
    QDir art;    // our own drawings
    QDir glyphs; // the icon set's "outline/" and "filled/" folders
    int scale = 1;
};

// Draws one picture from its SVG source into clientDir/item.path: an SVG keeps its vector form, a bitmap
// (.webp, .png, .ico) gets sources.scale pixels per logical pixel. Throws std::runtime_error.
void writePicture(const PictureEntry& item, const PictureSources& sources, const QDir& clientDir);
