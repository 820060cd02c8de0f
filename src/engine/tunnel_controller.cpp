#include "tunnel_controller.h"

#include "capabilities.h"
#include "config_file_reader.h"
#include "engine_config_parser.h"
#include "socks5_login_check.h"

#include <QDebug>
#include <QPointer>

#include <unistd.h>

namespace {

// Other programs (firewall managers, container runtimes) may delete or reorder the lock's rules; it is
// put back within this time.
constexpr int lockCheckIntervalMs = 1000;

QString defaultIntentPath(const QString& stateDir, const QString& intentPath) {
    return intentPath.isEmpty() ? stateDir + u'/' + QLatin1StringView(netlock::kIntentFileName) : intentPath;
}

netlock::LinePermit linePermitOf(const EngineConfig& config) {
    return {config.socks.address, config.socks.port};
}

} // namespace

TunnelController::TunnelController(QString stateDir, QString lockDir, QString intentPath, QObject* parent)
    : QObject(parent), stateDir_(std::move(stateDir)), lockDir_(std::move(lockDir)),
      lock_(defaultIntentPath(stateDir_, intentPath)) {
    lockCheck_.setInterval(lockCheckIntervalMs);
    connect(&lockCheck_, &QTimer::timeout, this, &TunnelController::keepLockInPlace);
}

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
    // Before anything else of the routing changes: an engine killed while locked left the lock in place,
    // and the machine is not to be without it for a moment.
    if (const QString error = lock_.restore(); !error.isEmpty())
        qCritical().noquote() << error;
    else if (lock_.isHeld())
        qInfo().noquote() << "the network lock holds; it belongs to uid" << lock_.intent().owner;
    lockCheck_.start();
    return {};
}

QString TunnelController::closeForExit() {
    ++generation_;
    const QString left = closeTunnel("the engine stops");
    // The lock outlives the engine; only the line of the closed tunnel is no longer let through.
    permitRunningTunnel();
    return left;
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

    // The lock is changed before the tunnel's routing comes up, and never passes through an unlocked
    // moment: the new line and adapter are let through beside the running ones, which go only once the
    // new tunnel routes the machine. A user who may release the lock and turned it off loses it once the
    // new tunnel is up; anyone else's start keeps it as it is.
    const EngineConfig& config = *parsed.config;
    const bool lockHeld = lock_.isHeld();
    const bool releaseLock = lockHeld && !config.networkLock && mayReleaseLock(peerUid);
    const bool locked = lockHeld || config.networkLock;
    netlock::LockPermits permits = runningTunnelPermits();
    permits.lines.append(linePermitOf(config));
    if (config.networkLock) {
        netlock::LockIntent intent{peerUid, config.allowLan};
        if (lockHeld && !mayReleaseLock(peerUid))
            intent = lock_.intent();
        else if (lockHeld && peerUid == 0)
            intent.owner = lock_.intent().owner;
        if (const QString error = lock_.engage(intent, permits); !error.isEmpty()) {
            qCritical().noquote() << "start refused:" << error;
            co_return error;
        }
    } else if (lockHeld) {
        if (const QString error = lock_.permit(permits); !error.isEmpty()) {
            qCritical().noquote() << "start refused:" << error;
            co_return error;
        }
    }
    const auto letAdapterThrough = [this, permits](const QString& interfaceName) {
        netlock::LockPermits withAdapter = permits;
        withAdapter.adapters.append(interfaceName);
        return lock_.permit(withAdapter);
    };
    const auto releaseIfTurnedOff = [this, releaseLock] {
        if (!releaseLock)
            return;
        if (const QString error = lock_.release(); !error.isEmpty())
            qCritical().noquote() << error;
    };

    const quint64 generation = ++generation_;
    // An adapter deleted from outside carries nothing, and its rules already fall through. Its teardown
    // goes first, so that it cannot take the address off the new adapter, which gets the same name.
    if (tunnel_ && !tunnel_->isUp())
        closeTunnel("its adapter was deleted from outside");
    // The running tunnel keeps the machine routed until the new one does; then it goes.
    Tunnel::Opened opened =
        Tunnel::open(config, stateDir_, tunnel_.get(),
                     locked ? Tunnel::BeforeRouting(letAdapterThrough) : Tunnel::BeforeRouting());
    if (!opened.tunnel) {
        qWarning().noquote() << "start failed:" << opened.error;
        closeTunnel("the start that was to replace it failed");
        permitRunningTunnel();
        releaseIfTurnedOff();
        co_return opened.error;
    }
    closeTunnel("a new start replaces it");
    tunnel_ = std::move(opened.tunnel);
    owner_ = peerUid;
    permitRunningTunnel();
    releaseIfTurnedOff();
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
        permitRunningTunnel();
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
    const QString left = closeTunnel("stop requested");
    if (lock_.isHeld()) {
        if (!mayReleaseLock(peerUid)) {
            permitRunningTunnel();
            qWarning().noquote() << "the network lock stays: it belongs to uid" << lock_.intent().owner
                                 << "and uid" << peerUid << "asked to stop";
            return {false, QString::fromLatin1(foreignLockRefusal), {}};
        }
        if (const QString error = lock_.release(); !error.isEmpty())
            return {false, {}, error};
    }
    if (!left.isEmpty())
        return {false, {}, QStringLiteral("the tunnel is closed, but %1").arg(left)};
    return {true, {}, {}};
}

bool TunnelController::isNetworkLocked() const {
    // Another engine owns the lock while it owns the routing; its record says whether it holds.
    if (!ownership_)
        return netlock::readLockIntent(lock_.intentPath()).holdsLock();
    return lock_.isHeld();
}

bool TunnelController::mayReleaseLock(uid_t peerUid) const {
    return peerUid == 0 || (lock_.isHeld() && lock_.intent().owner == peerUid);
}

netlock::LockPermits TunnelController::runningTunnelPermits() const {
    netlock::LockPermits permits;
    if (!tunnel_)
        return permits;
    if (tunnel_->isUp())
        permits.adapters.append(tunnel_->adapter().interfaceName());
    permits.lines.append(linePermitOf(tunnel_->config()));
    return permits;
}

void TunnelController::permitRunningTunnel() {
    if (!lock_.isHeld())
        return;
    if (const QString error = lock_.permit(runningTunnelPermits()); !error.isEmpty())
        qCritical().noquote() << error;
}

void TunnelController::keepLockInPlace() {
    if (!ownership_ || !lock_.isHeld())
        return;
    if (const QString note = lock_.keepInPlace(); !note.isEmpty())
        qWarning().noquote() << note;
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
