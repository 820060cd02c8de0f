#include "pages/main/main_controller.h"

#include "models/line/line_variant.h"
#include "pages/main/startup_completion.h"
#include "services/line_manage_service.h"
#include "services/line_work.h"
#include "utils/async.h"
#include "utils/socks_util.h"
#include "utils/unhandled_error.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QGuiApplication>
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

// Completes the waiting setProgress call, if any.
void settleProgress(std::unique_ptr<QPromise<bool>> outcome, bool reached) {
    if (!outcome)
        return;
    outcome->addResult(reached);
    outcome->finish();
}

} // namespace

MainController::MainController(QObject* parent)
    : QObject(parent), _importController(new TextInputController(this)), _lineWork(new LineWork(this)),
      _startupCompletion(new StartupCompletion(this)), _progressController(new QVariantAnimation(this)),
      _testDelayAnimController(new QVariantAnimation(this)) {
    _progressController->setObjectName(QStringLiteral("progressController"));
    _testDelayAnimController->setObjectName(QStringLiteral("testDelayController"));
    connect(_lineWork, &LineWork::linesChanged, this, &MainController::_reselectLine);
    connect(_lineWork, &LineWork::isTestingDelayChanged, this, [this] {
        _runTestDelayAnimation(_lineWork->isTestingDelay());
        Q_EMIT isTestingDelayChanged();
    });
}

MainController::~MainController() {
    // Whoever waits for the progress must not wait for ever: for it this is the same as being superseded.
    settleProgress(std::move(_progressOutcome), false);
}

void MainController::onInit() {
    _initAccAnimController();
    _initTestDelayAnimController();
}

void MainController::onReady() {
    Q_EMIT startupCompletionStarted();
    startDetached(_startupCompletion->run());
}

void MainController::setExitProcess(std::function<void(int status)> exitProcess) {
    _startupCompletion->setExitProcess(std::move(exitProcess));
}

// ---- progress and busy animations

void MainController::_initAccAnimController() {
    _progressController->setEasingCurve(QEasingCurve::Linear);
    connect(_progressController, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Changing the start or end value of a stopped animation recomputes a value that is not shown.
        if (_progressController->state() == QAbstractAnimation::Running)
            _setProgressValue(value.toDouble());
    });
    connect(_progressController, &QVariantAnimation::finished, this,
            [this] { settleProgress(std::move(_progressOutcome), true); });
}

void MainController::_initTestDelayAnimController() {
    _testDelayAnimController->setStartValue(0.0);
    _testDelayAnimController->setEndValue(1.0);
    _testDelayAnimController->setDuration(kTestDelayCycleMs);
    _testDelayAnimController->setLoopCount(-1);
    connect(_testDelayAnimController, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _testDelayValue = value.toDouble();
        Q_EMIT testDelayControllerChanged();
    });
    // Started by the first latency test: a running animation makes the window draw frames at the
    // display's rate, even while the spinner it turns is hidden.
}

void MainController::_runTestDelayAnimation(bool running) {
    QVariantAnimation* animation = _testDelayAnimController;
    if (!running)
        animation->pause();
    else if (animation->state() == QAbstractAnimation::Paused)
        animation->resume();
    else
        animation->start();
}

QCoro::Task<bool> MainController::setProgress(double value) {
    const double target = std::clamp(value, 0.0, 1.0);
    std::unique_ptr<QPromise<bool>> superseded = std::move(_progressOutcome);
    _progressController->stop();

    std::optional<QFuture<bool>> reached;
    const int durationMs = int(std::lround(std::abs(target - _progress) * kProgressFullRangeMs));
    if (durationMs > 0) {
        _progressOutcome = std::make_unique<QPromise<bool>>();
        _progressOutcome->start();
        reached = _progressOutcome->future();
        _progressController->setStartValue(_progress);
        _progressController->setEndValue(target);
        _progressController->setDuration(durationMs);
        _progressController->start();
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
    if (value == _progress)
        return;
    _progress = value;
    Q_EMIT progressAnimationChanged();
}

// ---- management mode and expanded groups

void MainController::toggleManageMode() {
    _setIsManageMode(!_isManageMode);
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
    if (value == _isManageMode)
        return;
    _isManageMode = value;
    Q_EMIT isManageModeChanged();
}

void MainController::setManageFocusedLine(std::optional<Line> line) {
    _manageFocusedLine = std::move(line);
    Q_EMIT manageFocusedLineChanged();
}

void MainController::_clearSelectedLineIds() {
    if (_selectedLineIds.isEmpty())
        return;
    _selectedLineIds.clear();
    _selectedLineIdSet.clear();
    Q_EMIT selectedLineIdsChanged();
}

bool MainController::isLineSelected(qint64 lineId, qint64 groupId) const {
    return _selectedLineIdSet.contains(LineId(lineId, groupId));
}

void MainController::manageOnSelectLines(bool wereSelected, const QList<LineId>& ids) {
    const qsizetype before = _selectedLineIds.size();
    if (wereSelected) {
        const QSet<LineId> removed(ids.cbegin(), ids.cend());
        _selectedLineIdSet.subtract(removed);
        _selectedLineIds.removeIf([&removed](const LineId& id) { return removed.contains(id); });
    } else {
        for (const LineId& id : ids)
            if (!_selectedLineIdSet.contains(id)) {
                _selectedLineIdSet.insert(id);
                _selectedLineIds.append(id);
            }
    }
    if (_selectedLineIds.size() != before)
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
    return _expandedGroupIds.contains(groupId);
}

void MainController::toggleGroupExpanded(qint64 groupId) {
    if (!_expandedGroupIds.removeOne(groupId))
        _expandedGroupIds.append(groupId);
    Q_EMIT expandedGroupIdsChanged();
}

// ---- the work on lines

QCoro::Task<> MainController::addLineGroupFromInput() {
    QString text = _importController->text();
    text.remove(QLatin1Char('\r'));
    QList<ConnectionUnit> units = SocksUtil::parseValidConnections(text);
    if (units.isEmpty())
        co_return;
    _importController->clear();
    QCoro::Task<> importing = _lineWork->addLineGroupFromConnections(std::move(units));
    co_await std::move(importing);
}

QCoro::Task<> MainController::addLineGroupFromConnections(QList<ConnectionUnit> units) {
    return _lineWork->addLineGroupFromConnections(std::move(units));
}

QCoro::Task<bool> MainController::refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options) {
    return _lineWork->refreshLinesInfo(lines, options);
}

QCoro::Task<> MainController::updateLinesDelay(QList<Line> lines) {
    return _lineWork->updateLinesDelay(std::move(lines));
}

bool MainController::isTestingDelay() const {
    return _lineWork->isTestingDelay();
}

void MainController::startImport() {
    startDetached(addLineGroupFromInput());
}

void MainController::startRefreshAllLines() {
    _lineWork->startRefreshAllLines();
}

void MainController::startRefreshGroup(qint64 groupId) {
    _lineWork->startRefreshGroup(groupId);
}

void MainController::startLatencyTest() {
    _lineWork->startLatencyTest();
}

// ---- the chosen line

void MainController::setSelectedLine(std::optional<Line> line) {
    _selectedLine = std::move(line);
    emit selectedLineChanged();
}

void MainController::_reselectLine() {
    if (!_selectedLine)
        return;
    for (const Line& line : LineManageService::to()->allLines())
        if (line == *_selectedLine) {
            // Absent first: the fresh copy equals the old one, and every observer must redraw.
            setSelectedLine(std::nullopt);
            setSelectedLine(line);
            return;
        }
}

// ---- QML forms of the observables

QVariant MainController::manageFocusedLineOrNull() const {
    return lineToQml(_manageFocusedLine);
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
    ids.reserve(_selectedLineIds.size());
    for (const LineId& id : _selectedLineIds)
        ids.append(QVariant::fromValue(id));
    return ids;
}

QVariantList MainController::expandedGroupIdList() const {
    QVariantList ids;
    ids.reserve(_expandedGroupIds.size());
    for (qint64 id : _expandedGroupIds)
        ids.append(id);
    return ids;
}

QVariant MainController::selectedLineOrNull() const {
    return lineToQml(_selectedLine);
}

void MainController::setSelectedLineFromQml(const QVariant& line) {
    const LineFromQml given = lineFromQml(line);
    if (!given.isLineOrNull) {
        unhandled_error::report(QStringLiteral("selectedLine was given something that is not a Line"));
        return;
    }
    setSelectedLine(given.line);
}
