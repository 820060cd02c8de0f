#include "pages/main/main_controller.h"

#include "models/line/line_variant.h"
#include "pages/main/startup_completion.h"
#include "services/import_reading.h"
#include "services/line_manage_service.h"
#include "services/line_work.h"
#include "utils/async.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantAnimation>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Takes the keyboard focus from whichever item has it, so that a text field loses its cursor.
void clearKeyboardFocus() {
    // Without a GUI application there are no windows, and asking for them is not allowed.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        auto* quickWindow = qobject_cast<QQuickWindow*>(window);
        if (!quickWindow)
            continue;
        QQuickItem* focused = quickWindow->activeFocusItem();
        if (focused && focused != quickWindow->contentItem())
            focused->setFocus(false);
    }
}

std::optional<LineId> lineIdFromQml(const QVariant& value) {
    if (value.metaType() == QMetaType::fromType<LineId>())
        return value.value<LineId>();
    if (!value.canConvert<QVariantMap>())
        return std::nullopt;
    const QVariantMap map = value.toMap();
    bool hasLineId = false;
    bool hasGroupId = false;
    const qint64 lineId = map.value(QStringLiteral("lineId")).toLongLong(&hasLineId);
    const qint64 groupId = map.value(QStringLiteral("groupId")).toLongLong(&hasGroupId);
    if (!hasLineId || !hasGroupId)
        return std::nullopt;
    return LineId(lineId, groupId);
}

void showUnreadLinks(qsizetype count) {
    const QString message = count == 1
                                ? QCoreApplication::translate("MainController", "1 link could not be read")
                                : QCoreApplication::translate("MainController", "%n links could not be read",
                                                              nullptr, int(count));
    ToastLoadingUtil::showToast(message, ToastType::warn);
}

// Completes the waiting setProgress call, if any.
void settleProgress(std::unique_ptr<QPromise<bool>> outcome, bool reached) {
    if (!outcome)
        return;
    outcome->addResult(reached);
    outcome->finish();
}

} // namespace

MainController::MainController(PingUtil& ping, QObject* parent)
    : QObject(parent), importController_(new TextInputController(this)), lineWork_(new LineWork(ping, this)),
      startupCompletion_(new StartupCompletion(this)), progressController_(new QVariantAnimation(this)),
      testDelayAnimController_(new QVariantAnimation(this)) {
    progressController_->setObjectName(QStringLiteral("progressController"));
    testDelayAnimController_->setObjectName(QStringLiteral("testDelayController"));
    connect(lineWork_, &LineWork::linesChanged, this, &MainController::reselectLine);
    connect(lineWork_, &LineWork::isTestingDelayChanged, this, [this] {
        _runTestDelayAnimation(lineWork_->isTestingDelay());
        Q_EMIT isTestingDelayChanged();
    });
}

MainController::~MainController() {
    // Whoever waits for the progress must not wait for ever: for it this is the same as being superseded.
    settleProgress(std::move(progressOutcome_), false);
}

void MainController::onInit() {
    _initAccAnimController();
    _initTestDelayAnimController();
}

void MainController::onReady() {
    Q_EMIT startupCompletionStarted();
    startDetached(startupCompletion_->run());
}

void MainController::setExitProcess(std::function<void(int status)> exitProcess) {
    startupCompletion_->setExitProcess(std::move(exitProcess));
}

// ---- progress and busy animations

void MainController::_initAccAnimController() {
    progressController_->setEasingCurve(QEasingCurve::Linear);
    connect(progressController_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Changing the start or end value of a stopped animation recomputes a value that is not shown.
        if (progressController_->state() == QAbstractAnimation::Running)
            _setProgressValue(value.toDouble());
    });
    connect(progressController_, &QVariantAnimation::finished, this,
            [this] { settleProgress(std::move(progressOutcome_), true); });
}

void MainController::_initTestDelayAnimController() {
    testDelayAnimController_->setStartValue(0.0);
    testDelayAnimController_->setEndValue(1.0);
    testDelayAnimController_->setDuration(kTestDelayCycleMs);
    testDelayAnimController_->setLoopCount(-1);
    connect(testDelayAnimController_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        testDelayValue_ = value.toDouble();
        Q_EMIT testDelayControllerChanged();
    });
    // Started by the first latency test: a running animation makes the window draw frames at the
    // display's rate, even while the spinner it turns is hidden.
}

void MainController::_runTestDelayAnimation(bool running) {
    QVariantAnimation* animation = testDelayAnimController_;
    if (!running)
        animation->pause();
    else if (animation->state() == QAbstractAnimation::Paused)
        animation->resume();
    else
        animation->start();
}

QCoro::Task<bool> MainController::setProgress(double value) {
    const double target = std::clamp(value, 0.0, 1.0);
    std::unique_ptr<QPromise<bool>> superseded = std::move(progressOutcome_);
    progressController_->stop();

    std::optional<QFuture<bool>> reached;
    const int durationMs = int(std::lround(std::abs(target - progress_) * kProgressFullRangeMs));
    if (durationMs > 0) {
        progressOutcome_ = std::make_unique<QPromise<bool>>();
        progressOutcome_->start();
        reached = progressOutcome_->future();
        progressController_->setStartValue(progress_);
        progressController_->setEndValue(target);
        progressController_->setDuration(durationMs);
        progressController_->start();
    } else {
        _setProgressValue(target);
    }
    // The superseded caller resumes on a later turn of the event loop, and finds this call under way.
    settleProgress(std::move(superseded), false);
    if (!reached)
        co_return true;
    co_return co_await *reached;
}

void MainController::_setProgressValue(double value) {
    if (value == progress_)
        return;
    progress_ = value;
    Q_EMIT progressAnimationChanged();
}

// ---- management mode and expanded groups

void MainController::toggleManageMode() {
    _setIsManageMode(!isManageMode_);
    setManageFocusedLine(std::nullopt);
    _clearSelectedLineIds();
    clearKeyboardFocus();
}

void MainController::closeManageMode() {
    _setIsManageMode(false);
    setManageFocusedLine(std::nullopt);
    _clearSelectedLineIds();
}

void MainController::_setIsManageMode(bool value) {
    if (value == isManageMode_)
        return;
    isManageMode_ = value;
    Q_EMIT isManageModeChanged();
}

void MainController::setManageFocusedLine(std::optional<Line> line) {
    manageFocusedLine_ = std::move(line);
    Q_EMIT manageFocusedLineChanged();
}

void MainController::_clearSelectedLineIds() {
    if (selectedLineIds_.isEmpty())
        return;
    selectedLineIds_.clear();
    selectedLineIdSet_.clear();
    Q_EMIT selectedLineIdsChanged();
}

bool MainController::isLineSelected(qint64 lineId, qint64 groupId) const {
    return selectedLineIdSet_.contains(LineId(lineId, groupId));
}

void MainController::manageOnSelectLines(bool wereSelected, const QList<LineId>& ids) {
    const qsizetype before = selectedLineIds_.size();
    if (wereSelected) {
        const QSet<LineId> removed(ids.cbegin(), ids.cend());
        selectedLineIdSet_.subtract(removed);
        selectedLineIds_.removeIf([&removed](const LineId& id) { return removed.contains(id); });
    } else {
        for (const LineId& id : ids)
            if (!selectedLineIdSet_.contains(id)) {
                selectedLineIdSet_.insert(id);
                selectedLineIds_.append(id);
            }
    }
    if (selectedLineIds_.size() != before)
        Q_EMIT selectedLineIdsChanged();
}

void MainController::manageOnSelectLines(bool wereSelected, const QVariantList& ids) {
    QList<LineId> lineIds;
    lineIds.reserve(ids.size());
    for (const QVariant& value : ids) {
        const std::optional<LineId> id = lineIdFromQml(value);
        if (!id) {
            unhandled_error::report(
                QStringLiteral("manageOnSelectLines was given something that is not a LineId"));
            return;
        }
        lineIds.append(*id);
    }
    manageOnSelectLines(wereSelected, lineIds);
}

bool MainController::isGroupExpanded(qint64 groupId) const {
    return expandedGroupIds_.contains(groupId);
}

void MainController::toggleGroupExpanded(qint64 groupId) {
    if (!expandedGroupIds_.removeOne(groupId))
        expandedGroupIds_.append(groupId);
    Q_EMIT expandedGroupIdsChanged();
}

// ---- the work on lines

QCoro::Task<> MainController::addLineGroupFromInput() {
    // The text is being read already: this click would import it a second time.
    if (isReadingImport_)
        co_return;
    const QString typed = importController_->text();
    QString text = typed;
    text.remove(QLatin1Char('\r'));
    QPointer self(this);
    isReadingImport_ = true;
    QCoro::Task<ImportText> reading = import_reading::readImportText(std::move(text));
    // As pasted: the unread lines stay in the field, the read ones go back if the import fails.
    ImportText read = co_await std::move(reading);
    if (!self)
        co_return;
    isReadingImport_ = false;
    if (read.links.isEmpty()) {
        // The text stays as typed.
        if (!read.unreadLines.isEmpty())
            showUnreadLinks(read.unreadLines.size());
        co_return;
    }
    // Emptied of what is imported before the API is asked, so a second click meanwhile finds nothing
    // of it to import again. What was typed behind the pasted text while it was read stays too; text
    // changed otherwise meanwhile is the person's, and stays as it is.
    QString left = read.unreadLines.join(QLatin1Char('\n'));
    const QString now = importController_->text();
    if (now.startsWith(typed)) {
        left += now.sliced(typed.size());
        importController_->setText(left);
    }
    const QStringList& readLines = read.readLines;
    const QStringList& unreadLines = read.unreadLines;
    try {
        QCoro::Task<> importing = lineWork_->addLineGroupFromLinks(std::move(read.links));
        co_await std::move(importing);
    } catch (...) {
        if (self)
            _giveBackImportText(readLines);
        throw;
    }
    // After the confirmation of the import, which it replaces: the group in the list says the rest.
    if (self && !unreadLines.isEmpty())
        showUnreadLinks(unreadLines.size());
}

void MainController::_giveBackImportText(const QStringList& lines) {
    QStringList text = lines;
    // Whatever was typed meanwhile stays too, after them.
    if (!importController_->text().isEmpty())
        text.append(importController_->text());
    importController_->setText(text.join(QLatin1Char('\n')));
}

QCoro::Task<> MainController::addLineGroupFromConnections(QList<ConnectionUnit> units) {
    return lineWork_->addLineGroupFromConnections(std::move(units));
}

QCoro::Task<bool> MainController::refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options) {
    return lineWork_->refreshLinesInfo(lines, options);
}

QCoro::Task<> MainController::updateLinesDelay(QList<Line> lines) {
    return lineWork_->updateLinesDelay(std::move(lines));
}

bool MainController::isTestingDelay() const {
    return lineWork_->isTestingDelay();
}

void MainController::startImport() {
    startDetached(addLineGroupFromInput());
}

void MainController::startRefreshAllLines() {
    lineWork_->startRefreshAllLines();
}

void MainController::startRefreshGroup(qint64 groupId) {
    lineWork_->startRefreshGroup(groupId);
}

void MainController::startLatencyTest() {
    lineWork_->startLatencyTest();
}

// ---- the chosen line

void MainController::setSelectedLine(std::optional<Line> line) {
    if (line && Registry::global().isCreated<LineManageService>()) {
        std::optional<Line> shown = LineManageService::to()->shownCopyOf(*line);
        if (shown && !(*shown == *line))
            line = std::move(shown);
    }
    selectedLine_ = std::move(line);
    emit selectedLineChanged();
}

void MainController::reselectLine() {
    if (!selectedLine_)
        return;
    std::optional<Line> shown = LineManageService::to()->shownCopyOf(*selectedLine_);
    if (!shown)
        return;
    // Absent first: the fresh copy equals the old one, and every observer must redraw.
    setSelectedLine(std::nullopt);
    setSelectedLine(std::move(shown));
}

// ---- QML forms of the observables

QVariant MainController::manageFocusedLineOrNull() const {
    return lineToQml(manageFocusedLine_);
}

void MainController::setManageFocusedLineFromQml(const QVariant& line) {
    const LineFromQml given = lineFromQml(line);
    if (!given.isLineOrNull) {
        unhandled_error::report(QStringLiteral("manageFocusedLine was given something that is not a Line"));
        return;
    }
    setManageFocusedLine(given.line);
}

QVariantList MainController::selectedLineIdList() const {
    QVariantList ids;
    ids.reserve(selectedLineIds_.size());
    for (const LineId& id : selectedLineIds_)
        ids.append(QVariant::fromValue(id));
    return ids;
}

QVariantList MainController::expandedGroupIdList() const {
    QVariantList ids;
    ids.reserve(expandedGroupIds_.size());
    for (qint64 id : expandedGroupIds_)
        ids.append(id);
    return ids;
}

QVariant MainController::selectedLineOrNull() const {
    return lineToQml(selectedLine_);
}

void MainController::setSelectedLineFromQml(const QVariant& line) {
    const LineFromQml given = lineFromQml(line);
    if (!given.isLineOrNull) {
        unhandled_error::report(QStringLiteral("selectedLine was given something that is not a Line"));
        return;
    }
    setSelectedLine(given.line);
}
