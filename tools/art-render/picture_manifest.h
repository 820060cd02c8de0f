#pragma once

#include <QColor>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// A ring that widens and fades around a picture, drawn frame by frame into an animated picture.
struct Ripple {
    QString art;
    double grow = 1.0; // the ring's scale at the end of one cycle
    int frames = 0;
    int frameMs = 0;
};

// One picture the client names by path. Exactly one of art (our own drawing) and glyph (an icon of the
// icon set, drawn in color) is set.
struct PictureEntry {
    QString path; // relative to the client's folder; its suffix decides the file format
    QString art;
    QString glyph;
    QColor color;
    QSize size; // drawn size in logical pixels
    std::optional<Ripple> ripple;
};

struct FlagSet {
    QString source; // folder of the flag set's square SVG flags, under node_modules
    QString folder; // destination under the client's folder
    QSize size;
    int scale = 1;
    double cornerRadius = 0;
};

struct FontSet {
    QString folder;
    QStringList files;
};

struct FileCopy {
    QString from; // relative to the assets folder
    QString to;   // relative to the client's folder
};

struct PictureManifest {
    int scale = 1; // pixels per logical pixel of the bitmaps
    QList<PictureEntry> pictures;
    FlagSet flags;
    FontSet fonts;
    QList<FileCopy> licenses;
};

// Reads pictures.json; throws std::runtime_error naming the entry that is wrong.
PictureManifest readPictureManifest(const QString& file);
