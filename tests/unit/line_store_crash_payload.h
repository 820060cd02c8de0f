#pragma once

#include "models/line/db/line_db.h"

#include <QString>

// What the crash child writes and the crash test checks: a small group committed once before the
// child says "ready", then, over and over, one large transaction that rewrites every line of the
// group "big" with values naming the round.
namespace line_store_crash {

constexpr int kBaseLines = 100;
constexpr int kBigLines = 20000;

inline QString baseGroupName() {
    return QStringLiteral("base");
}
inline QString bigGroupName() {
    return QStringLiteral("big");
}
inline QString roundAddress(qint64 pid, int round) {
    return QStringLiteral("round %1/%2").arg(pid).arg(round);
}

inline LineDb line(const QString& feature, const QString& address, int number) {
    LineDb line;
    line.address = address;
    line.endTime = 4102444800000;
    line.feature = feature;
    line.ip = QStringLiteral("10.%1.%2.%3").arg(number >> 16 & 255).arg(number >> 8 & 255).arg(number & 255);
    line.ipKind = 1;
    line.locationCode = QStringLiteral("us");
    line.port = 1080 + number % 1000;
    line.username = QStringLiteral("user%1").arg(number);
    return line;
}

inline LineDb baseLine(int number) {
    return line(QStringLiteral("base-%1").arg(number), QStringLiteral("base address %1").arg(number), number);
}

inline LineDb bigLine(int number, const QString& address) {
    return line(QStringLiteral("big-%1").arg(number), address, number);
}

} // namespace line_store_crash
