#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

// What the line group panel shows of a line and what its clicks do, so that the panel only lays out
// and forwards. Lines and groups arrive as the values of the groups model's "line" and "group" roles.
class LineGroupActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit LineGroupActions(QObject* parent = nullptr);

    // "Standard ISP", "Premium ISP", "Datacenter", or "-" for a kind without a label.
    Q_INVOKABLE QString ipKindLabel(qint64 ipKind) const;
    // "Timeout" for a probe without answer, else the milliseconds followed by "ms"; empty while the
    // line has not been tested (delay null).
    Q_INVOKABLE QString latencyText(const QVariant& delay) const;
    Q_INVOKABLE bool isTimeout(const QVariant& delay) const;
    // The latency card's text for the selected line (a Line or null): "-" until it has been measured,
    // "Timeout" for a probe without answer, else the milliseconds followed by " ms".
    Q_INVOKABLE QString selectedLineLatencyText(const QVariant& line) const;
    // The expiry of a line as the row shows it: its local date, or "-" while there is none (0) or it
    // lies beyond any date.
    Q_INVOKABLE QString expiryText(qint64 endTime) const;
    // Why a line cannot be connected through: "Fail" when the seller does not know it (whether or not
    // it has also expired), "Expired", or empty for a usable line.
    Q_INVOKABLE QString unusableLabel(bool expired, bool invalid) const;

    // The group's tick box for this selection (MainController.selectedLineIds): "none", "all" or
    // "partial".
    Q_INVOKABLE QString groupStatus(const QVariantList& selectedLineIds, const QVariant& group) const;
    // The ids of the group's lines in the selection, as the keys of a map, so that each row looks
    // itself up at once.
    Q_INVOKABLE QVariantMap tickedLineIds(const QVariantList& selectedLineIds, const QVariant& groupId) const;

    // The group's tick box: a fully ticked group is unticked, anything else ticked completely.
    Q_INVOKABLE void tapGroupTickBox(const QVariant& group);
    // A row in the normal mode. Only a usable line reacts: while connected through another line the
    // user is asked before switching to it; while disconnected it is chosen at once; otherwise
    // (among others for the line the tunnel runs through, in whatever group) nothing happens.
    Q_INVOKABLE void tapLine(const QVariant& line);
    // A row in the management mode, usable or not: it becomes the focused line and its tick flips.
    Q_INVOKABLE void tapLineInManageMode(const QVariant& line);
    // Stores the group under the new name at once. An empty or blank name is not stored: false then.
    Q_INVOKABLE bool renameGroup(const QVariant& groupId, const QString& name);
    // Tells the user that a group needs a name, when they leave its field empty or blank.
    Q_INVOKABLE void refuseBlankGroupName();
};
