#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// What a line knows of its group. A group and each of its lines share one header, so a line reaches
// its group's id, name and creation time, a rename made through the group is seen by the lines at
// once, and no line keeps its group's line list alive (no ownership cycle).
struct LineGroupHeader {
    // Store id; absent until the group has been stored.
    std::optional<qint64> id;
    QString name;
    // Milliseconds since 1970-01-01 UTC.
    qint64 createTime = 0;
};
