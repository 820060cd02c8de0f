/*
 * Turns tick counts into a status, and a status into its name.
 */
#include "pages/main/select_status.h"

SelectStatus selectStatusOf(qsizetype tickedCount, qsizetype lineCount) {
    // Tested first, so 0 of 0 gives none, not all; 2 of 3 gives partial.
    if (tickedCount == 0)
        return SelectStatus::none;
    return tickedCount == lineCount ? SelectStatus::all : SelectStatus::partial;
}

QString selectStatusName(SelectStatus status) {
    switch (status) {
    case SelectStatus::none:
        return QStringLiteral("none");
    case SelectStatus::all:
        return QStringLiteral("all");
    case SelectStatus::partial:
        return QStringLiteral("partial");
    }
    return QStringLiteral("none");
}
