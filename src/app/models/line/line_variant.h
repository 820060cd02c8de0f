#pragma once

#include "models/line/line.h"

#include <QVariant>

#include <optional>

// How a line travels between C++ and QML: a Line value, or null for none.

// What a value from QML holds.
struct LineFromQml {
    // False when the value is neither a Line nor null or undefined: the screen sent something else.
    bool isLineOrNull = true;
    // None for null, undefined and anything that is not a Line.
    std::optional<Line> line;
};

LineFromQml lineFromQml(const QVariant& value);
QVariant lineToQml(const std::optional<Line>& line);
