/*
 * Builds line groups whose values all follow from the group's number, so repeated calls give the
 * same lines.
 */
#include "scale_line_groups.h"

LineGroup makeScaleLineGroup(int number, int linesPerGroup, const ScaleLineStates& states) {
    LineGroup group(QStringLiteral("Line%1").arg(number), 1700000000000 + number);
    for (int i = 0; i < linesPerGroup; ++i) {
        const int n = number * linesPerGroup + i;
        const ScaleLineState state = states(n, i);
        group.lines.append(
            Line(group.header, QStringLiteral("127.%1.%2.%3").arg(n / 65536).arg(n / 256 % 256).arg(n % 256),
                 10000 + n, QStringLiteral("vp%1user").arg(100000 + n),
                 QStringLiteral("Pw%1xQ7s").arg(n * 7919 % 100000), QStringLiteral("F%1").arg(n),
                 state.ipKind, QStringLiteral("Los Angeles"), QStringLiteral("US"), 4102444800000, false,
                 state.invalid, std::nullopt, state.delay));
    }
    return group;
}
