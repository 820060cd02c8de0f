#pragma once

#include "picture_manifest.h"

#include <QDir>

// Writes every flag of the flag set as clientDir/<folder>/<CODE>.svg, the location code in capitals as
// the API sends it. Returns how many flags were written. Throws std::runtime_error.
//
// Qt 6.4 draws only SVG Tiny: the set's flags use clip paths and markers (the stars of "US"), which it
// leaves out. So each flag is drawn by librsvg's rsvg-convert, a complete SVG renderer, and kept as an
// SVG that holds that drawing as a PNG, which any SVG reader shows exactly.
int writeFlags(const FlagSet& flagSet, const QDir& flagSource, const QDir& clientDir);
