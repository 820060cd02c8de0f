#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QObject>
#include <QtGlobal>

#include <functional>

// Which line of which group: the key of the management mode's selection and of merge and remove.
struct LineId {
    Q_GADGET
    Q_PROPERTY(qint64 lineId MEMBER lineId CONSTANT)
    Q_PROPERTY(qint64 groupId MEMBER groupId CONSTANT)

public:
    // Store ids of the line and of the group it is shown in; both always present.
    qint64 lineId = 0;
    qint64 groupId = 0;

    LineId() = default;
    LineId(qint64 lineId, qint64 groupId);

    friend bool operator==(const LineId&, const LineId&) = default;
};

size_t qHash(const LineId& id, size_t seed = 0) noexcept;

template <> struct std::hash<LineId> {
    size_t operator()(const LineId& id) const noexcept { return qHash(id); }
};

Q_DECLARE_METATYPE(LineId)
