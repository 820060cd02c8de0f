#include "pages/main/line_manage_sheet_actions.h"

#include "pages/main/main_controller.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "utils/async.h"
#include "utils/dialog_util.h"
#include "utils/toast_loading_util.h"

#include <QCoreApplication>
#include <QJSEngine>

#include <exception>

namespace {

const QUrl kDeleteDialog(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/main/widgets/DeleteLinesDialog.qml"));
const QUrl kMergeDialog(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/main/widgets/MergeGroupDialog.qml"));

const DialogPlacement kRisingFromPanel{Qt::AlignLeft | Qt::AlignBottom, true};

// Whether the line the tunnel runs through is among the ticked ones, in the group that shows it now:
// a merge moves the connected line into a new group while the tunnel runs on.
bool isConnectedLineTicked() {
    const AccelerateService* connection = AccelerateService::to();
    const std::optional<Line> current = connection->currentLine();
    if (!connection->isConnected() || !current)
        return false;
    const std::optional<Line> shown = LineManageService::to()->shownCopyOf(*current);
    if (!shown || !shown->id || !shown->group->id)
        return false;
    const LineId id = shown->groupLineId();
    return MainController::to()->isLineSelected(id.lineId, id.groupId);
}

} // namespace

LineManageSheetActions::LineManageSheetActions(QObject* parent)
    : QObject(parent), mergeNameController_(new TextInputController(this)) {}

LineManageSheetActions* LineManageSheetActions::instance() {
    static LineManageSheetActions* actions = new LineManageSheetActions;
    return actions;
}

LineManageSheetActions* LineManageSheetActions::create(QQmlEngine*, QJSEngine*) {
    LineManageSheetActions* actions = instance();
    QJSEngine::setObjectOwnership(actions, QJSEngine::CppOwnership);
    return actions;
}

void LineManageSheetActions::startSheet() {
    mergeNameController_->clear();
    _setMergeNameError(QString());
}

void LineManageSheetActions::startDelete() {
    startDetached(deleteSelectedLines());
}

void LineManageSheetActions::startMerge() {
    startDetached(mergeSelectedLines());
}

void LineManageSheetActions::confirmMerge() {
    const QString name = mergeNameController_->text();
    // A name of blanks shows as no name at all in the list.
    if (name.trimmed().isEmpty()) {
        _setMergeNameError(
            QCoreApplication::translate("LineManageSheetActions", "Please set the group name"));
        return;
    }
    _setMergeNameError(QString());
    DialogUtil::closeTopmost(name);
}

QCoro::Task<> LineManageSheetActions::deleteSelectedLines() {
    if (isConnectedLineTicked()) {
        ToastLoadingUtil::showToast(
            QCoreApplication::translate("LineManageSheetActions", "The IP is connecting"), ToastType::warn);
        co_return;
    }
    QCoro::Task<QVariant> dialog =
        DialogUtil::_showDialog({kDeleteDialog, {}}, kDialogWidth, kRisingFromPanel);
    const QVariant answer = co_await std::move(dialog);
    if (answer.metaType() != QMetaType::fromType<bool>() || !answer.toBool())
        co_return;
    // The lines ticked now, when the user confirmed.
    QCoro::Task<> removal =
        LineManageService::to()->removeLinesFromGroups(MainController::to()->selectedLineIds());
    co_await _endingManageMode(std::move(removal));
}

QCoro::Task<> LineManageSheetActions::mergeSelectedLines() {
    // Each opening starts without the complaint of the last one; the typed name stays.
    _setMergeNameError(QString());
    QCoro::Task<QVariant> dialog =
        DialogUtil::_showDialog({kMergeDialog, {}}, kDialogWidth, kRisingFromPanel);
    const QVariant answer = co_await std::move(dialog);
    if (answer.metaType() != QMetaType::fromType<QString>())
        co_return;
    QCoro::Task<> merge = LineManageService::to()->mergeLinesIntoNewGroup(
        answer.toString(), MainController::to()->selectedLineIds());
    co_await _endingManageMode(std::move(merge));
}

QCoro::Task<> LineManageSheetActions::_endingManageMode(QCoro::Task<> storeChange) {
    // The store reports its own failure (it reaches the caller and the unhandled-error handler); the
    // management mode ends after the change either way, so the list shows what is stored.
    std::exception_ptr failure;
    try {
        co_await std::move(storeChange);
    } catch (...) {
        failure = std::current_exception();
    }
    MainController* controller = MainController::to();
    controller->closeManageMode();
    // The chosen line may have moved into the new group of a merge; it stays chosen there.
    controller->reselectLine();
    if (failure)
        std::rethrow_exception(failure);
}

void LineManageSheetActions::_setMergeNameError(const QString& error) {
    if (mergeNameError_ == error)
        return;
    mergeNameError_ = error;
    emit mergeNameErrorChanged();
}
