#pragma once

#include <QString>

#include <algorithm>
#include <optional>

// What one way of sending an echo saw first.
struct EchoOutcome {
    std::optional<int> roundTripMs; // only for a reply
    QString description;            // for the log: "reply", "time-out", "destination unreachable ..."
};

// A round-trip time the way ping facilities report it: whole milliseconds, cut, and a reply faster
// than a millisecond still counts as 1 so that it never reads as "no time at all".
inline int reportedMilliseconds(double milliseconds) {
    return std::max(1, int(std::min(milliseconds, 1e9)));
}
