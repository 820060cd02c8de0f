#pragma once

#include <QString>
#include <QtGlobal>

// The two time formats of the screens.
class DateUtil {
public:
    DateUtil() = delete;

    // A duration as hours, minutes and seconds of at least two digits each, joined by ":"; hours are
    // not limited ("100:00:00"). Throws std::domain_error for a negative duration.
    static QString secondToTime(qint64 seconds);

    // The local calendar date of a point in time (milliseconds since 1970-01-01 UTC) as day, month and
    // year joined by ",": "05,03,2025". Throws std::out_of_range beyond 8.64e15 ms either side of 1970.
    static QString timestampToDate(qint64 milliseconds);
};
