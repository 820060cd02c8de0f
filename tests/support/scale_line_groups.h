#pragma once

#include "models/line/line_group.h"

#include <functional>
#include <optional>

// How one line of a scale group stands: its kind, whether the seller knows it, its last latency.
struct ScaleLineState {
    qint64 ipKind = 1;
    bool invalid = false;
    std::optional<qint64> delay;
};

// The state of a line from its number across all groups and its index in its own group.
using ScaleLineStates = std::function<ScaleLineState(int lineNumber, int indexInGroup)>;

// A group of the line list at scale, as a user with many resources has one: "Line<number>", the newer
// the higher the number, with linesPerGroup unexpired lines on distinct loopback addresses and ports.
LineGroup makeScaleLineGroup(int number, int linesPerGroup, const ScaleLineStates& states);
