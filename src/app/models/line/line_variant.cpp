/*
 * Converts lines to and from QVariant, telling an intended null apart from a value of a wrong
 * type.
 */
#include "models/line/line_variant.h"

LineFromQml lineFromQml(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<Line>())
        return {true, value.value<Line>()};
    return {!value.isValid() || value.isNull(), std::nullopt};
}

QVariant lineToQml(const std::optional<Line>& line) {
    return line ? QVariant::fromValue(*line) : QVariant::fromValue(nullptr);
}
