/*
 * Builds a line's key and hashes it from both of its ids.
 */
#include "models/line/line_id.h"

LineId::LineId(qint64 lineId, qint64 groupId) : lineId(lineId), groupId(groupId) {}

size_t qHash(const LineId& id, size_t seed) noexcept {
    return qHash(id.lineId, seed) ^ qHash(id.groupId, seed);
}
