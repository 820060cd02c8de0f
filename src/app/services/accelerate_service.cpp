#include "services/accelerate_service.h"

#include "http/http.h"
#include "models/line/db/line_db.h"
#include "models/line/line_variant.h"
#include "platform/engine_channel.h"
#include "s5_plugin/s5_plugin.h"
#include "services/connection_page.h"
#include "services/engine_problem.h"
#include "utils/app_config.h"
#include "utils/async.h"
#include "utils/commons.h"
#include "utils/dialog_util.h"
#include "utils/settings/settings_keys.h"
#include "utils/toast_loading_util.h"
#include "utils/unhandled_error.h"

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDateTime>
#include <QJsonObject>
#include <QMetaEnum>
#include <QPointer>

#include <chrono>
#include <exception>
#include <utility>

using namespace std::chrono_literals;

namespace {

const QString kDnsServer = QStringLiteral("8.8.8.8");
const char* const kStillRunning =
    QT_TRANSLATE_NOOP("AccelerateService", "The connection could not be ended: the tunnel is still running");
const char* const kStartFailed =
    QT_TRANSLATE_NOOP("AccelerateService", "The connection could not be started: %1");
const char* const kLost = QT_TRANSLATE_NOOP("AccelerateService", "The connection was lost: %1");
constexpr auto kSettleTime = 500ms;
const QUrl
    kUnauthorizedMessage(QStringLiteral("qrc:/qt/qml/VelmoProxy/pages/widgets/UnauthorizedMessage.qml"));

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

QString describe(const std::exception& error) {
    return QString::fromStdString(error.what());
}

} // namespace

AccelerateService::AccelerateService(std::unique_ptr<EngineChannel> engine, DataProtection& protection,
                                     QObject* parent)
    : QObject(parent), protection_(protection), s5Plugin_(std::make_unique<S5Plugin>(std::move(engine))) {
    durationTimer_.setInterval(1s);
    connect(&durationTimer_, &QTimer::timeout, this, &AccelerateService::_updateConnectedSeconds);
    vpnWatchTimer_.setInterval(2s);
    connect(&vpnWatchTimer_, &QTimer::timeout, this, [this] {
        if (connectState_ == ConnectState::connected && !isWatchCheckRunning_)
            startDetached(_watchVpn());
    });
}

AccelerateService::~AccelerateService() = default;

QString AccelerateService::connectStateName() const {
    return QString::fromLatin1(QMetaEnum::fromType<ConnectState>().valueToKey(int(connectState_)));
}

QVariant AccelerateService::currentLineOrNull() const {
    return lineToQml(currentLine_);
}

void AccelerateService::toggleConnection(std::optional<Line> line) {
    switch (connectState_) {
    case ConnectState::disconnected:
        isEndAskedByUser_ = false;
        _setCurrentLine(std::move(line));
        _setConnectState(ConnectState::connecting);
        break;
    case ConnectState::connected:
        isEndAskedByUser_ = true;
        _setConnectState(ConnectState::closing);
        break;
    case ConnectState::connecting:
    case ConnectState::closing:
    case ConnectState::failed:
        break;
    }
}

void AccelerateService::toggleConnection(const QVariant& line) {
    toggleConnection(lineFromQml(line).line);
}

void AccelerateService::switchLine(Line line) {
    // The panel asks for confirmation first; by the time the user has confirmed, the tunnel may have
    // gone already, and then there is nothing to switch.
    if (connectState_ != ConnectState::connected)
        return;
    lineToSwitchTo_ = std::move(line);
    _setConnectState(ConnectState::closing);
}

void AccelerateService::switchLine(const QVariant& line) {
    if (std::optional<Line> value = lineFromQml(line).line)
        switchLine(std::move(*value));
}

void AccelerateService::_setConnectState(ConnectState state) {
    if (connectState_ == state)
        return;
    connectState_ = state;
    emit connectStateChanged();
    switch (state) {
    case ConnectState::disconnected:
        startDetached(_onDisconnected());
        break;
    case ConnectState::connecting:
        startDetached(_onConnecting());
        break;
    case ConnectState::connected:
        startDetached(_onConnected());
        break;
    case ConnectState::closing:
        startDetached(_onClosing());
        break;
    case ConnectState::failed:
        startDetached(_onFailed());
        break;
    }
    // After the disconnected handler has started, so that the connecting handler's progress supersedes
    // its progress and it does not look up the exit IP of a connection about to be replaced.
    if (connectState_ == ConnectState::disconnected && lineToSwitchTo_) {
        std::optional<Line> line = std::exchange(lineToSwitchTo_, std::nullopt);
        _setCurrentLine(std::move(line));
        _setConnectState(ConnectState::connecting);
    }
}

void AccelerateService::_setCurrentLine(std::optional<Line> line) {
    // Lines compare by identity only, and a refreshed line is the same line with new values: always
    // tell the observers.
    currentLine_ = std::move(line);
    emit currentLineChanged();
}

void AccelerateService::_setConnectedSeconds(qint64 seconds) {
    if (connectedSeconds_ == seconds)
        return;
    connectedSeconds_ = seconds;
    emit connectedSecondsChanged();
}

void AccelerateService::_setNetworkLocked(bool locked) {
    if (isNetworkLocked_ == locked)
        return;
    isNetworkLocked_ = locked;
    emit isNetworkLockedChanged();
}

void AccelerateService::_updateConnectedSeconds() {
    _setConnectedSeconds((nowMs() - settings::connectedTime().read()) / 1000);
}

QCoro::Task<> AccelerateService::_onDisconnected() {
    commons::log.info(QStringLiteral("未连接"));
    // However the connection ended, the engine's lock may still hold, and then nothing gets out until
    // the user connects or turns it off: the main page says so. A line switch goes straight on.
    if (!lineToSwitchTo_)
        startDetached(refreshNetworkLock());
    QPointer self(this);
    auto progress = ConnectionPage::current().setProgress(0);
    if (!co_await std::move(progress) || !self)
        co_return;
    emit exitChanged();
}

QCoro::Task<> AccelerateService::_onConnecting() {
    commons::log.info(QStringLiteral("连接中"));
    QPointer self(this);
    auto progress = ConnectionPage::current().setProgress(0.68);
    if (!co_await std::move(progress) || !self)
        co_return;
    settings::connectedTime().write(0);
    if (!currentLine_) {
        _setConnectState(ConnectState::failed);
        ToastLoadingUtil::showToast(
            QCoreApplication::translate("AccelerateService", "Please select the line first"),
            ToastType::warn);
        co_return;
    }

    QList<Line> lines{*currentLine_};
    try {
        auto refresh = ConnectionPage::current().refreshLinesInfo(
            lines, RefreshLinesOptions{.autoSave = true, .silent = true});
        co_await std::move(refresh);
    } catch (...) {
        // The line keeps the values it had; a refresh that broke must not leave the connection stuck
        // in `connecting`, which only this handler leaves.
        unhandled_error::report(std::current_exception());
    }
    if (!self)
        co_return;
    Line line = lines.first();
    const std::optional<QString> passwordProblem = revealPasswordForUse(line, protection_);
    _setCurrentLine(line);

    if (line.endTime < nowMs()) {
        _setConnectState(ConnectState::failed);
        ToastLoadingUtil::showToast(
            QCoreApplication::translate("AccelerateService", "This line has expired, please select again"),
            ToastType::warn);
        co_return;
    }
    // Never an empty password in its place: the engine would be asked for a line that cannot log in.
    if (passwordProblem) {
        _setConnectState(ConnectState::failed);
        ToastLoadingUtil::showToast(*passwordProblem, ToastType::warn);
        co_return;
    }
    auto connecting = _connectVpn(line);
    const bool isUp = co_await std::move(connecting);
    if (!self)
        co_return;
    if (!isUp) {
        _setConnectState(ConnectState::failed);
        co_return;
    }
    auto report = _reportStartAcc(line.feature);
    co_await std::move(report);
    if (!self)
        co_return;
    _setConnectState(ConnectState::connected);
}

QCoro::Task<bool> AccelerateService::_connectVpn(Line line) {
    QPointer self(this);
    for (;;) {
        auto start = _connectWindows(line);
        const EngineStart outcome = co_await std::move(start);
        if (!self)
            co_return false;
        if (outcome.state == S5PluginState::ok)
            co_return true;
        if (outcome.state == S5PluginState::error) {
            ToastLoadingUtil::showToast(outcome.problem, ToastType::warn);
            co_return false;
        }

        // The same question as everywhere, with what to do about it on this system below it: asking
        // again changes nothing until the engine's set-up does.
        const DialogContent message{
            kUnauthorizedMessage,
            {{QStringLiteral("message"),
              QCoreApplication::translate("AccelerateService", "Unauthorized VPN, unable to connect")},
             {QStringLiteral("explanation"), engine_problem::unauthorizedAdvice()}}};
        ConfirmWidgetOptions options;
        options.cancelText = QCoreApplication::translate("AccelerateService", "Cancel");
        auto dialog = DialogUtil::showConfirmWidget(
            message, QCoreApplication::translate("AccelerateService", "Reauthorization"),
            [] { DialogUtil::closeTopmost(true); }, std::nullopt, std::move(options));
        const QVariant choice = co_await std::move(dialog);
        if (!self)
            co_return false;
        if (!(choice.metaType() == QMetaType::fromType<bool>() && choice.toBool()))
            co_return false;
    }
}

QCoro::Task<AccelerateService::EngineStart> AccelerateService::_connectWindows(Line line) {
    const S5ProxyConfig config{
        tunName,
        tunMtu,
        line.ip,
        line.port,
        line.username,
        line.password,
        {kDnsServer},
        {},
        {AppConfig::current().apiBaseUrl.host()},
        settings::networkLock().read(),
        settings::allowLan().read(),
    };
    // An engine that is not there is the one failure the user can put right at once, so it is said
    // plainly; every other one says that the start failed, and why.
    const auto failed = [](const QString& problem) {
        return EngineStart{S5PluginState::error,
                           QCoreApplication::translate("AccelerateService", kStartFailed).arg(problem)};
    };
    try {
        auto start = s5Plugin_->startProxy(config);
        const std::optional<QString> answer = co_await std::move(start);
        const S5PluginState state = s5PluginStateFromAnswer(answer);
        if (state != S5PluginState::error)
            co_return EngineStart{state, {}};
        commons::log.info(QStringLiteral("The engine did not start the tunnel: %1")
                              .arg(answer.value_or(QStringLiteral("no answer"))));
        co_return failed(engine_problem::describeStartAnswer(answer));
    } catch (const EngineChannelError& error) {
        commons::log.error(QStringLiteral("The tunnel cannot be started: %1").arg(describe(error)));
        if (error.reason() == EngineChannelError::Reason::notRunning)
            co_return EngineStart{S5PluginState::error,
                                  engine_problem::sentence(engine_problem::describe(error))};
        co_return failed(engine_problem::describe(error));
    } catch (const std::exception& error) {
        // Anything else comes from writing the engine's configuration file.
        commons::log.error(QStringLiteral("The tunnel cannot be started: %1").arg(describe(error)));
    } catch (...) {
        commons::log.error(QStringLiteral("The tunnel cannot be started: unknown failure"));
    }
    co_return failed(engine_problem::configurationNotWritten());
}

QCoro::Task<> AccelerateService::_reportStartAcc(QString feature) {
    auto request = apiClient().post(QStringLiteral("/accelerate/start"),
                                    QJsonObject{{QStringLiteral("feature"), feature}});
    const ExResponse answer = co_await std::move(request);
    // A failure has been reported by the API client already; the connection goes on without a report.
    if (answer.isNotOk())
        co_return;
    if (!answer.data.isObject()) {
        commons::log.error(
            QStringLiteral("The start report's answer holds no object; nothing is kept for the stop report"));
        co_return;
    }
    settings::accReportId().write(answer.data.toObject());
}

QCoro::Task<> AccelerateService::_onConnected() {
    commons::log.info(QStringLiteral("连接成功"));
    QPointer self(this);
    auto progress = ConnectionPage::current().setProgress(1);
    if (!co_await std::move(progress) || !self)
        co_return;
    // A resumed connection keeps the time and line of its first start.
    if (settings::connectedTime().read() == 0) {
        settings::connectedTime().write(nowMs());
        if (currentLine_)
            settings::lastConnectedLine(protection_).write(currentLine_->toJson());
    }
    durationTimer_.start();
    vpnWatchTimer_.start();
    emit exitChanged();
}

QCoro::Task<> AccelerateService::_watchVpn() {
    isWatchCheckRunning_ = true;
    QPointer self(this);
    // Why the tunnel is taken as gone; none while it runs.
    std::optional<QString> lostBecause;
    try {
        auto check = isVpnActive();
        if (!co_await std::move(check))
            lostBecause = engine_problem::tunnelGone();
    } catch (const EngineChannelError& error) {
        // An engine that cannot be asked is not holding a tunnel up for us either.
        commons::log.error(QStringLiteral("The tunnel cannot be checked: %1").arg(describe(error)));
        lostBecause = engine_problem::describe(error);
    } catch (const std::exception& error) {
        commons::log.error(QStringLiteral("The tunnel cannot be checked: %1").arg(describe(error)));
        lostBecause = engine_problem::failed();
    }
    if (!self)
        co_return;
    isWatchCheckRunning_ = false;
    // The answer may come after a disconnect has begun; that one already handles the tunnel.
    if (!lostBecause || connectState_ != ConnectState::connected)
        co_return;
    commons::log.info(QStringLiteral("监测VPN断开"));
    vpnWatchTimer_.stop();
    // The user did not ask for this: the screen turning to "Disconnected" alone would not say why.
    ToastLoadingUtil::showToast(QCoreApplication::translate("AccelerateService", kLost).arg(*lostBecause),
                                ToastType::warn);
    _setConnectState(ConnectState::closing);
}

QCoro::Task<> AccelerateService::_onClosing() {
    commons::log.info(QStringLiteral("正常关闭中"));
    QPointer self(this);
    auto progress = ConnectionPage::current().setProgress(0.6);
    if (!co_await std::move(progress) || !self)
        co_return;
    auto ending = _stopAndSettle();
    co_await std::move(ending);
}

QCoro::Task<> AccelerateService::_onFailed() {
    commons::log.info(QStringLiteral("连接失败"));
    auto ending = _stopAndSettle();
    co_await std::move(ending);
}

QCoro::Task<> AccelerateService::_stopAndSettle() {
    QPointer self(this);
    auto stopping = disconnectVpn();
    const bool isDown = co_await std::move(stopping);
    if (!self)
        co_return;
    if (!isDown) {
        // The tunnel still carries the machine's traffic: the state says so, the clock and the watch go
        // on, and the user can disconnect again. A line switch would start a second tunnel: dropped.
        lineToSwitchTo_.reset();
        _setConnectState(ConnectState::connected);
        co_return;
    }
    co_await QCoro::sleepFor(kSettleTime);
    if (!self)
        co_return;
    _setConnectState(ConnectState::disconnected);
}

QCoro::Task<bool> AccelerateService::_shouldStopEngine() {
    // The engine's stop also releases its network lock. With the lock chosen, only the user's own end of
    // the connection stops it: a line switch leaves the tunnel for the next start to replace, so that no
    // moment between the two lines is unlocked; a lost tunnel or a failed start leave the lock holding,
    // so that nothing gets out until the user connects again or turns the lock off. A tunnel that is
    // still up then (a switch whose new start never came) is stopped all the same: the screen must never
    // say "Disconnected" over a tunnel that carries the machine's traffic.
    if (std::exchange(isEndAskedByUser_, false) || !settings::networkLock().read())
        co_return true;
    if (lineToSwitchTo_)
        co_return false;
    auto check = _isTunnelUp();
    co_return co_await std::move(check);
}

QCoro::Task<bool> AccelerateService::disconnectVpn() {
    QPointer self(this);
    auto deciding = _shouldStopEngine();
    const bool stopsEngine = co_await std::move(deciding);
    if (!self)
        co_return true;
    bool isStopped = !stopsEngine;
    if (!stopsEngine)
        commons::log.info(QStringLiteral("The engine is left running: its network lock holds"));
    try {
        if (stopsEngine) {
            auto stop = s5Plugin_->stopProxy();
            co_await std::move(stop);
            isStopped = true;
        }
    } catch (const std::exception& error) {
        commons::log.error(QStringLiteral("The tunnel cannot be stopped: %1").arg(describe(error)));
    } catch (...) {
        commons::log.error(QStringLiteral("The tunnel cannot be stopped: unknown failure"));
    }
    if (!self)
        co_return true;
    if (!isStopped) {
        // A stop that failed or got no answer in time may have left the tunnel up. An engine that cannot
        // be asked holds no tunnel for us: then the connection ends, and the next start asks again.
        auto check = _isTunnelUp();
        const bool isStillUp = co_await std::move(check);
        if (!self)
            co_return true;
        if (isStillUp) {
            commons::log.error(QStringLiteral("The tunnel still runs after a failed stop"));
            ToastLoadingUtil::showToast(QCoreApplication::translate("AccelerateService", kStillRunning),
                                        ToastType::warn);
            co_return false;
        }
    }
    settings::connectedTime().write(0);
    durationTimer_.stop();
    _setConnectedSeconds(0);
    vpnWatchTimer_.stop();
    auto report = _reportEndAcc();
    co_await std::move(report);
    co_return true;
}

QCoro::Task<> AccelerateService::_reportEndAcc() {
    const QJsonObject report = settings::accReportId().read();
    if (report.isEmpty())
        co_return;
    auto request = apiClient().post(QStringLiteral("/accelerate/stop"), report);
    co_await std::move(request);
    // A failed stop report is not repeated.
    settings::accReportId().write(QJsonObject());
}

QCoro::Task<> AccelerateService::resumeVpnConnectionState() {
    if (settings::connectedTime().read() == 0)
        co_return;
    QPointer self(this);
    auto check = _isTunnelUp();
    const bool isUp = co_await std::move(check);
    // The user may have started a connection of their own meanwhile.
    if (!self || !isUp || connectState_ != ConnectState::disconnected)
        co_return;

    QString problem;
    const std::optional<Line> line =
        Line::fromJson(settings::lastConnectedLine(protection_).read(), &problem);
    if (!line) {
        // A tunnel the client cannot show or switch would run on behind a screen that says
        // "Disconnected": end it and its report, and show the exit IP without it.
        commons::log.error(
            QStringLiteral("The running tunnel's line cannot be read (%1); the tunnel is stopped")
                .arg(problem));
        auto stopping = disconnectVpn();
        co_await std::move(stopping);
        if (self)
            emit exitChanged();
        co_return;
    }
    _updateConnectedSeconds();
    _setCurrentLine(line);
    ConnectionPage::current().setSelectedLine(line);
    _setConnectState(ConnectState::connected);
}

QCoro::Task<bool> AccelerateService::loadLibrary() {
    try {
        auto load = s5Plugin_->loadLibrary();
        co_return co_await std::move(load);
    } catch (const std::exception& error) {
        commons::log.error(QStringLiteral("The engine library cannot be loaded: %1").arg(describe(error)));
    }
    co_return false;
}

QCoro::Task<bool> AccelerateService::isVpnActive() {
    auto check = s5Plugin_->isRunning(tunName);
    co_return co_await std::move(check);
}

QCoro::Task<> AccelerateService::refreshNetworkLock() {
    QPointer self(this);
    bool isLocked = false;
    try {
        auto check = s5Plugin_->isNetworkLocked();
        isLocked = co_await std::move(check);
    } catch (const std::exception& error) {
        // Not an error of its own: an engine that cannot be asked has been reported where it mattered.
        commons::log.info(QStringLiteral("The network lock cannot be checked: %1").arg(describe(error)));
    }
    if (self)
        _setNetworkLocked(isLocked);
}

QCoro::Task<> AccelerateService::releaseNetworkLock() {
    QPointer self(this);
    auto check = refreshNetworkLock();
    co_await std::move(check);
    // A connection begun meanwhile carries the lock as now chosen; a stop would end its tunnel.
    if (!self || !isNetworkLocked_ || connectState_ != ConnectState::disconnected)
        co_return;
    commons::log.info(QStringLiteral("The network lock is released"));
    try {
        auto stop = s5Plugin_->stopProxy();
        co_await std::move(stop);
    } catch (const std::exception& error) {
        commons::log.error(QStringLiteral("The network lock cannot be released: %1").arg(describe(error)));
    }
    if (!self)
        co_return;
    auto again = refreshNetworkLock();
    co_await std::move(again);
}

QCoro::Task<bool> AccelerateService::_isTunnelUp() {
    try {
        auto check = isVpnActive();
        co_return co_await std::move(check);
    } catch (const std::exception& error) {
        // An engine that cannot be asked is not holding a tunnel up for us either.
        commons::log.error(QStringLiteral("The tunnel cannot be checked: %1").arg(describe(error)));
    }
    co_return false;
}
