#include "tunnel_controller.h"

#include "capabilities.h"
#include "config_file_reader.h"
#include "engine_config_parser.h"
#include "socks5_login_check.h"

#include <QDebug>
#include <QPointer>

#include <unistd.h>

TunnelController::TunnelController(QString stateDir, QString lockDir, QObject* parent)
    : QObject(parent), stateDir_(std::move(stateDir)), lockDir_(std::move(lockDir)) {}

TunnelController::~TunnelController() {
    closeTunnel("the engine stops");
}

void TunnelController::claimRoutingAtStart() {
    if (const QString refusal = claimRouting(); !refusal.isEmpty()) {
        qWarning().noquote() << refusal;
        return;
    }
    // An engine killed while connected left the machine routed into an adapter that is gone; give the
    // machine its connectivity back before anyone asks for a tunnel.
    const routing::LeftoverCleanup leftovers = routing::removeRoutingLeftovers(stateDir_);
    if (!leftovers.describe().isEmpty())
        qWarning().noquote() << "leftovers of an earlier run:" << leftovers.describe();
}

QString TunnelController::claimRouting() {
    if (ownership_)
        return {};
    routing::RoutingOwnership::Claim claim = routing::RoutingOwnership::claim(lockDir_);
    if (!claim.ownership) {
        if (!claim.holder.isEmpty())
            return QStringLiteral("%1 routes this machine; stop it before starting a tunnel here")
                .arg(claim.holder);
        return claim.error;
    }
    ownership_ = std::move(claim.ownership);
    return {};
}

QString TunnelController::closeForExit() {
    ++generation_;
    return closeTunnel("the engine stops");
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
    // Another engine's tunnel would lose its rules to this one's sweep; once that engine has ended, the
    // claim is free again.
    if (const QString refusal = claimRouting(); !refusal.isEmpty()) {
        qWarning().noquote() << "start refused:" << refusal;
        co_return refusal;
    }

    // Someone else may have started a tunnel while the file was read.
    if (runsForAnotherUser(peerUid)) {
        qWarning().noquote() << "start refused: the running tunnel belongs to uid" << owner_;
        co_return QString::fromLatin1(foreignTunnelRefusal);
    }

    const quint64 generation = ++generation_;
    // An adapter deleted from outside carries nothing, and its rules already fall through. Its teardown
    // goes first, so that it cannot take the address off the new adapter, which gets the same name.
    if (tunnel_ && !tunnel_->isUp())
        closeTunnel("its adapter was deleted from outside");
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
    if (!tunnel_ || owner_ != peerUid || tunnel_->name() != name)
        return false;
    const QString missing =
        tunnel_->isUp() ? tunnel_->findMissingRouting()
                        : QStringLiteral("its adapter %1 is gone").arg(tunnel_->adapter().interfaceName());
    if (missing != missingRoutingLogged_ && !missing.isEmpty())
        qWarning().noquote() << "tunnel" << name << "is not running as started:" << missing;
    missingRoutingLogged_ = missing;
    return missing.isEmpty();
}

TunnelController::StopAnswer TunnelController::stopProxy(uid_t peerUid) {
    if (peerUid != 0 && runsForAnotherUser(peerUid)) {
        qWarning().noquote() << "stop refused: the running tunnel belongs to uid" << owner_;
        return {false, QString::fromLatin1(foreignTunnelRefusal), {}};
    }
    ++generation_;
    if (const QString left = closeTunnel("stop requested"); !left.isEmpty())
        return {false, {}, QStringLiteral("the tunnel is closed, but %1").arg(left)};
    return {true, {}, {}};
}

bool TunnelController::runsForAnotherUser(uid_t peerUid) const {
    // An adapter deleted from outside carries nobody's traffic any more, so it protects nobody either.
    return tunnel_ && owner_ != peerUid && tunnel_->isUp();
}

QString TunnelController::closeTunnel(const char* why) {
    if (!tunnel_)
        return {};
    qInfo().noquote() << QStringLiteral("closing adapter %1: %2")
                             .arg(tunnel_->adapter().interfaceName(), QLatin1StringView(why));
    const QString left = tunnel_->close();
    if (!left.isEmpty())
        qWarning().noquote() << QStringLiteral("closing %1: %2").arg(tunnel_->name(), left);
    tunnel_.reset();
    missingRoutingLogged_.clear();
    return left;
}
