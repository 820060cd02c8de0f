#include "pages/main/main_controller.h"

#include "http/http.h"
#include "models/line/line_group.h"
#include "pages/main/line_info_answer.h"
#include "services/accelerate_service.h"
#include "services/device_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "utils/async.h"
#include "utils/dialog_util.h"
#include "utils/line_feature_util.h"
#include "utils/ping_util.h"
#include "utils/socks_util.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"
#include "utils/version_checker_util.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantAnimation>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>

namespace {

const QString kImportedToast = QStringLiteral("Line resource imported successfully");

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

// A Line, or none for null and undefined; anything else is a mistake of the screen that sent it.
std::optional<std::optional<Line>> lineFromQml(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return std::optional<Line>();
    if (value.metaType() == QMetaType::fromType<Line>())
        return std::optional<Line>(value.value<Line>());
    return std::nullopt;
}

// Completes the waiting setProgress call, if any.
void settleProgress(std::unique_ptr<QPromise<bool>> outcome, bool reached) {
    if (!outcome)
        return;
    outcome->addResult(reached);
    outcome->finish();
}

QVariant lineOrNull(const std::optional<Line>& line) {
    return line ? QVariant::fromValue(*line) : QVariant::fromValue(nullptr);
}

} // namespace

MainController::MainController(QObject* parent)
    : QObject(parent), _importController(new TextInputController(this)),
      _progressController(new QVariantAnimation(this)), _testDelayAnimController(new QVariantAnimation(this)),
      _exitProcess([](int status) { QCoreApplication::exit(status); }) {
    _progressController->setObjectName(QStringLiteral("progressController"));
    _testDelayAnimController->setObjectName(QStringLiteral("testDelayController"));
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
    startDetached(_completeStartup());
}

void MainController::setExitProcess(std::function<void(int status)> exitProcess) {
    _exitProcess = std::move(exitProcess);
}

// ---- start-up completion

QCoro::Task<> MainController::_completeStartup() {
    QPointer self(this);
    QCoro::Task<bool> settingUp = _initEnv();
    const bool isSetUp = co_await std::move(settingUp);
    if (!self || !isSetUp)
        co_return;
    startDetached(AccelerateService::to()->resumeVpnConnectionState());
    startDetached(VersionCheckerUtil::checkUpdate(true));
}

QCoro::Task<bool> MainController::_initEnv() {
    QPointer self(this);
    if (!agreedPrivacy.read()) {
        QCoro::Task<bool> asking = DialogUtil::showSplashPrivacyDialog();
        const bool agreed = co_await std::move(asking);
        if (!self)
            co_return false;
        agreedPrivacy.write(agreed);
    }
    if (!agreedPrivacy.read()) {
        _exitProcess(0);
        co_return false;
    }

    configureApiClient(&DeviceService::registeredIdentity);

    // Registered only once its fields are set, so the first request already carries them all.
    const std::function<QCoro::Task<DeviceService*>()> makeDeviceService =
        []() -> QCoro::Task<DeviceService*> {
        auto service = std::make_unique<DeviceService>(nullptr);
        QCoro::Task<DeviceService*> initializing = service->init();
        co_await std::move(initializing);
        co_return service.release();
    };
    QCoro::Task<DeviceService*> registering =
        Registry::global().putAsync<DeviceService>(makeDeviceService, true);
    co_await std::move(registering);
    if (!self)
        co_return false;

    QCoro::Task<bool> loadingLibrary = AccelerateService::to()->loadLibrary();
    co_await std::move(loadingLibrary);
    if (!self)
        co_return false;

    const std::function<QCoro::Task<>()> lookUpExitIp = [] {
        return UserService::to()->refreshIpAddressAndRegion();
    };
    QCoro::Task<> lookingUp = ToastLoadingUtil::perform(lookUpExitIp);
    co_await std::move(lookingUp);
    co_return bool(self);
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

// ---- import and info refresh

QCoro::Task<> MainController::addLineGroupFromInput() {
    QString text = _importController->text();
    text.remove(QLatin1Char('\r'));
    QList<ConnectionUnit> units = SocksUtil::parseValidConnections(text);
    if (units.isEmpty())
        co_return;
    _importController->clear();
    QCoro::Task<> importing = addLineGroupFromConnections(std::move(units));
    co_await std::move(importing);
}

QCoro::Task<> MainController::addLineGroupFromConnections(QList<ConnectionUnit> units) {
    QPointer self(this);
    QPointer<LineManageService> lineService = LineManageService::to();
    const QList<LineGroup>& groups = lineService->lineGroups();
    // The newest group comes first and has the highest id.
    const qint64 number = groups.isEmpty() ? 1 : groups.first().header->id.value_or(0) + 1;
    LineGroup group(QStringLiteral("Line%1").arg(number), QDateTime::currentMSecsSinceEpoch());

    QList<Line> lines;
    lines.reserve(units.size());
    for (const ConnectionUnit& unit : std::as_const(units))
        lines.append(Line(group.header, unit.ip, unit.port, unit.username, unit.password,
                          LineFeatureUtil::generateLineFeature(unit), 0, QString(), QString(), 0, false,
                          false));

    RefreshLinesOptions options;
    options.autoSave = false;
    // Whatever the API says, or if it says nothing, the group is stored.
    QCoro::Task<bool> refreshing = refreshLinesInfo(lines, options);
    co_await std::move(refreshing);
    if (!self || !lineService)
        co_return;

    group.lines.append(lines);
    QCoro::Task<> saving = lineService->saveOrUpdateLineGroup(group);
    co_await std::move(saving);
    ToastLoadingUtil::showToast(kImportedToast, ToastType::success);
}

QCoro::Task<bool> MainController::refreshLinesInfo(QList<Line>& lines, RefreshLinesOptions options) {
    if (lines.isEmpty())
        co_return false;
    QPointer self(this);

    QJsonArray features;
    for (const Line& line : std::as_const(lines))
        features.append(line.feature);
    const QJsonObject body{{QStringLiteral("featureList"), features}};
    const std::function<QCoro::Task<ExResponse>()> asking = [body] {
        return apiClient().post(QStringLiteral("/ip/list"), body);
    };
    QCoro::Task<ExResponse> request = ToastLoadingUtil::perform<ExResponse>(asking, !options.silent);
    const ExResponse response = co_await std::move(request);
    if (!self || response.isNotOk())
        co_return false;

    const LineInfoAnswer answer = LineInfoAnswer::fromData(response.data);
    // An empty answer says nothing about any line, not that the seller has forgotten them all.
    if (answer.isEmpty())
        co_return false;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    for (Line& line : lines) {
        if (const std::optional<QJsonObject> entry = answer.entryFor(line.feature))
            LineInfoAnswer::apply(line, *entry, nowMs);
        else
            LineInfoAnswer::markUnknown(line);
    }

    if (options.autoSave) {
        QCoro::Task<> storing = LineManageService::to()->updateLines(lines);
        co_await std::move(storing);
        if (!self)
            co_return true;
    }
    _reselectLine();
    co_return true;
}

// ---- latency test

QCoro::Task<> MainController::updateLinesDelay(QList<Line> lines) {
    QPointer self(this);
    _setIsTestingDelay(true);
    std::exception_ptr failure;
    try {
        for (Line& line : lines) {
            QCoro::Task<std::optional<int>> probing = PingUtil::tcpPing(line.ip);
            const std::optional<int> roundTripMs = co_await std::move(probing);
            if (!self)
                co_return;
            line.delay = roundTripMs ? qint64(*roundTripMs) : kNoAnswerDelay;
            // One line at a time, so the list shows each result as soon as it is measured.
            QCoro::Task<> storing = LineManageService::to()->updateLines({line});
            co_await std::move(storing);
            if (!self)
                co_return;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }
    // Also after a failed store: the lines before it were stored and the groups reloaded.
    _reselectLine();
    _setIsTestingDelay(false);
    if (failure)
        std::rethrow_exception(failure);
}

void MainController::_setIsTestingDelay(bool value) {
    if (value == _isTestingDelay)
        return;
    _isTestingDelay = value;
    _runTestDelayAnimation(value);
    Q_EMIT isTestingDelayChanged();
}

// ---- entry points of the screens

void MainController::startImport() {
    startDetached(addLineGroupFromInput());
}

void MainController::startRefreshAllLines() {
    startDetached(_refreshStoredLines(LineManageService::to()->uniqueLines()));
}

void MainController::startRefreshGroup(qint64 groupId) {
    for (const LineGroup& group : LineManageService::to()->lineGroups())
        if (group.header->id == groupId) {
            startDetached(_refreshStoredLines(group.lines));
            return;
        }
}

void MainController::startLatencyTest() {
    if (_isTestingDelay)
        return;
    startDetached(updateLinesDelay(LineManageService::to()->uniqueLines()));
}

QCoro::Task<> MainController::_refreshStoredLines(QList<Line> lines) {
    QCoro::Task<bool> refreshing = refreshLinesInfo(lines);
    co_await std::move(refreshing);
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
    return lineOrNull(_manageFocusedLine);
}

void MainController::setManageFocusedLineFromQml(const QVariant& line) {
    const std::optional<std::optional<Line>> given = lineFromQml(line);
    if (!given) {
        unhandled_error::report(QStringLiteral("manageFocusedLine was given something that is not a Line"));
        return;
    }
    setManageFocusedLine(*given);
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
    return lineOrNull(_selectedLine);
}

void MainController::setSelectedLineFromQml(const QVariant& line) {
    const std::optional<std::optional<Line>> given = lineFromQml(line);
    if (!given) {
        unhandled_error::report(QStringLiteral("selectedLine was given something that is not a Line"));
        return;
    }
    setSelectedLine(*given);
}
