#pragma once

#include <QString>
#include <QtGlobal>

// How much of a group is ticked in the management mode; also the look of a single row's tick box
// (none or all).
enum class SelectStatus {
    none,
    all,
    partial,
};

// None when nothing is ticked (an empty group included), all when every line is, partial otherwise.
SelectStatus selectStatusOf(qsizetype tickedCount, qsizetype lineCount);
// "none", "all" or "partial", as the screens name the tick box's looks.
QString selectStatusName(SelectStatus status);
