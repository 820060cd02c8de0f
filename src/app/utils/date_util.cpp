/*
 * Formats durations and timestamps as text and throws on values outside the accepted range.
 */
#include "utils/date_util.h"

#include <QDateTime>

#include <stdexcept>

namespace {

// The range of dates that a JavaScript Date, and so the screens, can represent.
constexpr qint64 kMaxMillisecondsFromEpoch = 8'640'000'000'000'000;

// Pads but never cuts: 5 gives "05", 100 stays "100".
QString twoDigits(qint64 value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

// Hours are not wrapped into days: 3725 gives "01:02:05" and 360000 gives "100:00:00".
QString DateUtil::secondToTime(qint64 seconds) {
    if (seconds < 0)
        throw std::domain_error("secondToTime: negative duration " + std::to_string(seconds));
    return twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60) + QLatin1Char(':') +
           twoDigits(seconds % 60);
}

QString DateUtil::timestampToDate(qint64 milliseconds) {
    if (milliseconds > kMaxMillisecondsFromEpoch || milliseconds < -kMaxMillisecondsFromEpoch)
        throw std::out_of_range("timestampToDate: " + std::to_string(milliseconds) +
                                " ms is outside the representable dates");
    // The day is taken in the system's time zone, so one timestamp can give different dates on
    // different machines.
    const QDate date = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::LocalTime).date();
    return twoDigits(date.day()) + QLatin1Char(',') + twoDigits(date.month()) + QLatin1Char(',') +
           QString::number(date.year());
}
