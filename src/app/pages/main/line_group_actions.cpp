/*
 * Turns the values a QML panel holds into texts and tick states, and its clicks into calls on the
 * controller and the services. Arguments arrive as QVariants and are unpacked first by small
 * helpers that give none for a wrong type. The class keeps no state of its own: the selection and
 * the chosen line are read from MainController, and the tunnel's state from AccelerateService, at
 * the moment of the click. Switching lines and renaming a group run as detached tasks, so they may
 * finish after the click has returned.
 */
#include "pages/main/line_group_actions.h"

#include "models/line/line.h"
#include "models/line/line_group.h"
#include "models/line/line_id.h"
#include "models/line/line_variant.h"
#include "pages/main/main_controller.h"
#include "pages/main/select_status.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "utils/async.h"
#include "utils/date_util.h"
#include "utils/dialog_util.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"

#include <QCoreApplication>
#include <QList>
#include <QSet>

#include <memory>
#include <optional>
#include <stdexcept>

namespace {

// Whatever the screen sends that is not a line is its own mistake; it is reported and ignored.
std::optional<Line> lineOf(const QVariant& value, const char* operation) {
    std::optional<Line> line = lineFromQml(value).line;
    if (!line)
        unhandled_error::report(QStringLiteral("%1 was given something that is not a Line").arg(operation));
    return line;
}

std::optional<LineGroup> groupOf(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<LineGroup>())
        return value.value<LineGroup>();
    return std::nullopt;
}

std::optional<qint64> integerOf(const QVariant& value) {
    bool isNumber = false;
    const qint64 id = value.toLongLong(&isNumber);
    // The null check is needed beside the conversion flag: a null QVariant of a number type
    // converts to 0 and reports success, so an untested delay could pass for 0 ms.
    if (value.isNull() || !isNumber)
        return std::nullopt;
    return id;
}

// The group's lines that the selection holds. The selection comes from MainController, so its
// elements are LineIds.
QSet<qint64> tickedOf(const QVariantList& selectedLineIds, qint64 groupId) {
    // A set, so its size counts distinct lines and can be compared with the size of the group.
    QSet<qint64> ticked;
    for (const QVariant& value : selectedLineIds) {
        if (value.metaType() != QMetaType::fromType<LineId>())
            continue;
        const LineId id = value.value<LineId>();
        if (id.groupId == groupId)
            ticked.insert(id.lineId);
    }
    return ticked;
}

// How much of the group the selection ticks.
SelectStatus groupSelectStatus(const QVariantList& selectedLineIds, const LineGroup& group) {
    // Ticks are keyed by line and group id, so a group without an id cannot have any. The check
    // also guards the dereference below.
    if (!group.header->id)
        return SelectStatus::none;
    return selectStatusOf(tickedOf(selectedLineIds, *group.header->id).size(), group.lines.size());
}

// Takes the line by value because the task is started detached: tapLine has returned, and its own
// copy is gone, by the time the user answers.
QCoro::Task<> askToSwitchTo(Line line) {
    ConfirmDialogOptions options;
    options.cancelText = QCoreApplication::translate("LineGroupActions", "Cancel");
    options.onConfirm = [line] {
        // closeTopmost goes by position, so it runs first, while this dialog is still the one on
        // top. The line is then chosen before the tunnel is told to switch.
        DialogUtil::closeTopmost();
        MainController::to()->setSelectedLine(line);
        AccelerateService::to()->switchLine(line);
    };
    QCoro::Task<QVariant> asking = DialogUtil::showConfirmDialog(
        QCoreApplication::translate("LineGroupActions", "Do you confirm to switch the line?"),
        std::move(options));
    // The answer is not used: the switch happens in onConfirm alone, so cancelling leaves both the
    // chosen line and the tunnel as they were.
    co_await std::move(asking);
}

} // namespace

LineGroupActions::LineGroupActions(QObject* parent) : QObject(parent) {}

QString LineGroupActions::ipKindLabel(qint64 ipKind) const {
    switch (ipKind) {
    case 1:
        return QCoreApplication::translate("LineGroupActions", "Standard ISP");
    case 2:
        return QCoreApplication::translate("LineGroupActions", "Premium ISP");
    case 3:
        return QCoreApplication::translate("LineGroupActions", "Datacenter");
    default:
        return QStringLiteral("-");
    }
}

QString LineGroupActions::latencyText(const QVariant& delay) const {
    const std::optional<qint64> ms = integerOf(delay);
    if (!ms)
        return {};
    // Delays from kNoAnswerDelay upwards stand for a probe without an answer, so the limit itself
    // already reads as a timeout. Below it, 85 becomes "85ms".
    if (*ms >= Line::kNoAnswerDelay)
        return QCoreApplication::translate("LineGroupActions", "Timeout");
    return QString::number(*ms) + QStringLiteral("ms");
}

bool LineGroupActions::isTimeout(const QVariant& delay) const {
    const std::optional<qint64> ms = integerOf(delay);
    // An untested line has no number here and so does not count as timed out.
    return ms && *ms >= Line::kNoAnswerDelay;
}

QString LineGroupActions::selectedLineLatencyText(const QVariant& line) const {
    const std::optional<Line> selected = lineFromQml(line).line;
    // Null and a value that is not a Line both end up without a delay and show "-"; neither is
    // reported.
    const std::optional<qint64> ms = selected ? selected->delay : std::nullopt;
    if (!ms)
        return QStringLiteral("-");
    // Translated as the card's own texts, where the catalogue keeps them.
    if (*ms >= Line::kNoAnswerDelay)
        return QCoreApplication::translate("LatencyCard", "Timeout");
    return QCoreApplication::translate("LatencyCard", "%1 ms").arg(*ms);
}

QString LineGroupActions::expiryText(qint64 endTime) const {
    // 0 is no expiry at all: the seller has not told it, or does not know the line.
    if (endTime <= 0)
        return QStringLiteral("-");
    try {
        return DateUtil::timestampToDate(endTime);
    } catch (const std::out_of_range&) {
        // Beyond any calendar: as good as not told.
        return QStringLiteral("-");
    }
}

QString LineGroupActions::unusableLabel(bool expired, bool invalid) const {
    if (invalid)
        return QCoreApplication::translate("LineGroupActions", "Fail");
    return expired ? QCoreApplication::translate("LineGroupActions", "Expired") : QString();
}

QString LineGroupActions::groupStatus(const QVariantList& selectedLineIds, const QVariant& group) const {
    const std::optional<LineGroup> shown = groupOf(group);
    if (!shown)
        return selectStatusName(SelectStatus::none);
    return selectStatusName(groupSelectStatus(selectedLineIds, *shown));
}

QVariantMap LineGroupActions::tickedLineIds(const QVariantList& selectedLineIds,
                                            const QVariant& groupId) const {
    QVariantMap keys;
    const std::optional<qint64> id = integerOf(groupId);
    if (!id)
        return keys;
    for (qint64 lineId : tickedOf(selectedLineIds, *id))
        keys.insert(QString::number(lineId), true);
    return keys;
}

void LineGroupActions::tapGroupTickBox(const QVariant& group) {
    const std::optional<LineGroup> tapped = groupOf(group);
    if (!tapped) {
        unhandled_error::report(
            QStringLiteral("tapGroupTickBox was given something that is not a LineGroup"));
        return;
    }
    MainController* controller = MainController::to();
    QList<LineId> ids;
    ids.reserve(tapped->lines.size());
    for (const Line& line : tapped->lines)
        ids.append(line.groupLineId());
    // The state before the tap, taken from the controller's own selection. It is passed on as
    // wereSelected: true removes the group's lines, false adds those not yet ticked. With one of
    // three lines ticked it is false, and the other two are added.
    const bool isAll = groupSelectStatus(controller->selectedLineIdList(), *tapped) == SelectStatus::all;
    controller->manageOnSelectLines(isAll, ids);
}

void LineGroupActions::tapLine(const QVariant& value) {
    const std::optional<Line> line = lineOf(value, "tapLine");
    if (!line || !line->isUsable())
        return;
    MainController* controller = MainController::to();
    const AccelerateService* connection = AccelerateService::to();
    // Compares whole Line values, and is false while no line is chosen.
    const bool isSelected = controller->selectedLine() == line;
    // The tunnel already runs through this line, whichever group it is listed in now: switching to it
    // would only tear the tunnel down and build it again.
    const std::optional<Line> current = connection->currentLine();
    // Compared by feature and not by id, which is what lets a copy of the line in another group
    // count as the same one.
    if (connection->isConnected() && current && current->feature == line->feature)
        return;
    if (!isSelected && connection->isConnected()) {
        startDetached(askToSwitchTo(*line));
        return;
    }
    // Reached while connected only if the tapped line is already the chosen one, and then nothing
    // happens. A tunnel that is neither connected nor disconnected also leaves the choice alone.
    if (connection->isDisconnected())
        controller->setSelectedLine(*line);
}

void LineGroupActions::tapLineInManageMode(const QVariant& value) {
    const std::optional<Line> line = lineOf(value, "tapLineInManageMode");
    if (!line)
        return;
    MainController* controller = MainController::to();
    const LineId id = line->groupLineId();
    controller->setManageFocusedLine(*line);
    // Passing the present tick as wereSelected is what flips it: a ticked line is removed, an
    // unticked one added. The group id is part of the key, so the same line id under another group
    // keeps its own tick.
    controller->manageOnSelectLines(controller->isLineSelected(id.lineId, id.groupId), QList<LineId>{id});
}

bool LineGroupActions::renameGroup(const QVariant& groupId, const QString& name) {
    const std::optional<qint64> id = integerOf(groupId);
    // A group without a name could not be told apart in the list, nor picked by a screen reader.
    if (!id || name.trimmed().isEmpty())
        return false;
    // The name alone: the group's lines as shown now may be older than the stored ones by then.
    startDetached(LineManageService::to()->renameLineGroup(*id, name));
    // Says that the name was accepted, not that it has been stored: the detached task may still be
    // running, and its failure does not reach this result.
    return true;
}

void LineGroupActions::refuseBlankGroupName() {
    // renameGroup only returns false for a blank name and shows nothing, so the message needs this
    // separate call.
    ToastLoadingUtil::showToast(QCoreApplication::translate("LineGroupActions", "Please set the group name"),
                                ToastType::warn);
}
