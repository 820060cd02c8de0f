#include "tunnel_controller.h"

#include "capabilities.h"
#include "config_file.h"
#include "engine_config_parser.h"
#include "socks5_login_check.h"

#include <QDebug>
#include <QPointer>

TunnelController::TunnelController(QString stateDir, QObject* parent)
    : QObject(parent), stateDir_(std::move(stateDir)) {}

TunnelController::~TunnelController() {
    closeTunnel("the engine stops");
}

QCoro::Task<QString> TunnelController::startProxy(QString configPath, uid_t peerUid) {
    const ConfigFileRead file = readConfigFile(configPath, peerUid);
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

    const quint64 generation = ++generation_;
    closeTunnel("a new start replaces it");
    Tunnel::Opened opened = Tunnel::open(*parsed.config, stateDir_);
    if (!opened.tunnel) {
        qWarning().noquote() << "start failed:" << opened.error;
        co_return opened.error;
    }
    tunnel_ = std::move(opened.tunnel);
    const SocksSettings socks = parsed.config->socks;
    qInfo().noquote() << QStringLiteral("adapter %1 is up for %2; logging in to the line at %3 port %4")
                             .arg(tunnel_->adapter().interfaceName(), tunnel_->name(), socks.address)
                             .arg(socks.port);

    const QPointer<TunnelController> self(this);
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

bool TunnelController::isRunning(const QString& name) const {
    return tunnel_ && tunnel_->name() == name && tunnel_->isUp();
}

bool TunnelController::stopProxy() {
    ++generation_;
    closeTunnel("stop requested");
    return true;
}

void TunnelController::closeTunnel(const char* why) {
    if (!tunnel_)
        return;
    qInfo().noquote() << QStringLiteral("closing adapter %1: %2")
                             .arg(tunnel_->adapter().interfaceName(), QLatin1StringView(why));
    tunnel_.reset();
}
