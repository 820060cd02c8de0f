#include "tunnel_controller.h"

#include "capabilities.h"
#include "config_file_reader.h"
#include "engine_config_parser.h"
#include "socks5_login_check.h"

#include <QDebug>
#include <QPointer>

#include <unistd.h>

TunnelController::TunnelController(QString stateDir, QObject* parent)
    : QObject(parent), stateDir_(std::move(stateDir)) {}

TunnelController::~TunnelController() {
    closeTunnel("the engine stops");
}

QCoro::Task<QString> TunnelController::startProxy(QString configPath, uid_t peerUid, int configFd) {
    if (runsForAnotherUser(peerUid)) {
        if (configFd >= 0)
            ::close(configFd);
        qWarning().noquote() << "start refused: the running tunnel belongs to uid" << owner_;
        co_return QString::fromLatin1(foreignTunnelRefusal);
    }
    const QPointer<TunnelController> self(this);
    auto read = readConfigFileOffThread(configFd, peerUid, configReadTimeout);
    const ConfigFileRead file = co_await std::move(read);
    if (!self)
        co_return QStringLiteral("the engine stopped during the start");
    if (!file.error.isEmpty()) {
        qWarning().noquote() << "start refused:" << file.error;
        co_return QStringLiteral("Invalid configuration: %1").arg(file.error);
    }
    const ConfigParseResult parsed = parseEngineConfig(file.text);
    if (!parsed.config) {
        qWarning().noquote() << "start refused: configuration" << configPath << parsed.error;
        co_return QStringLiteral("Invalid configuration: %1").arg(parsed.error);
    }
    if (!hasNetAdminCapability()) {
        qWarning().noquote() << "start refused: the engine lacks CAP_NET_ADMIN";
        co_return QStringLiteral("UNAUTHORIZED");
    }

    // Someone else may have started a tunnel while the file was read.
    if (runsForAnotherUser(peerUid)) {
        qWarning().noquote() << "start refused: the running tunnel belongs to uid" << owner_;
        co_return QString::fromLatin1(foreignTunnelRefusal);
    }

    const quint64 generation = ++generation_;
    // The running tunnel keeps the machine routed until the new one does; then it goes.
    Tunnel::Opened opened = Tunnel::open(*parsed.config, stateDir_, tunnel_.get());
    if (!opened.tunnel) {
        qWarning().noquote() << "start failed:" << opened.error;
        closeTunnel("the start that was to replace it failed");
        co_return opened.error;
    }
    closeTunnel("a new start replaces it");
    tunnel_ = std::move(opened.tunnel);
    owner_ = peerUid;
    const SocksSettings socks = parsed.config->socks;
    qInfo().noquote() << QStringLiteral("adapter %1 is up for %2; logging in to the line at %3 port %4")
                             .arg(tunnel_->adapter().interfaceName(), tunnel_->name(), socks.address)
                             .arg(socks.port);

    auto login = checkSocks5Login(socks, loginTimeout);
    const Socks5LoginResult result = co_await std::move(login);
    if (!self)
        co_return QStringLiteral("the engine stopped during the start");
    if (generation != generation_) {
        qInfo().noquote() << "a later request took over from the start of" << parsed.config->tun.name;
        co_return QStringLiteral("the start was overtaken by a later start or stop");
    }
    if (!result.accepted) {
        qWarning().noquote() << "start failed:" << result.error;
        closeTunnel("the line refused the start");
        co_return result.error;
    }
    qInfo().noquote() << "tunnel" << tunnel_->name() << "is running";
    co_return QStringLiteral("OK");
}

bool TunnelController::isRunning(const QString& name, uid_t peerUid) const {
    return tunnel_ && owner_ == peerUid && tunnel_->name() == name && tunnel_->isUp();
}

TunnelController::StopAnswer TunnelController::stopProxy(uid_t peerUid) {
    if (peerUid != 0 && runsForAnotherUser(peerUid)) {
        qWarning().noquote() << "stop refused: the running tunnel belongs to uid" << owner_;
        return {false, QString::fromLatin1(foreignTunnelRefusal)};
    }
    ++generation_;
    closeTunnel("stop requested");
    return {true, {}};
}

bool TunnelController::runsForAnotherUser(uid_t peerUid) const {
    // An adapter deleted from outside carries nobody's traffic any more, so it protects nobody either.
    return tunnel_ && owner_ != peerUid && tunnel_->isUp();
}

void TunnelController::closeTunnel(const char* why) {
    if (!tunnel_)
        return;
    qInfo().noquote() << QStringLiteral("closing adapter %1: %2")
                             .arg(tunnel_->adapter().interfaceName(), QLatin1StringView(why));
    tunnel_.reset();
}
