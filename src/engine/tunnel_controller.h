#pragma once

#include "network_lock.h"
#include "routing_constants.h"
#include "routing_ownership.h"
#include "tunnel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>
#include <sys/types.h>

// The four operations of the channel "s5_plugin" and the one tunnel they act on. Operations may
// overlap: a start waits for the line's login while status questions and a stop are answered at once.
class TunnelController : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds loginTimeout{5000};
    // How long reading a client's configuration file may take before the start is refused.
    static constexpr std::chrono::milliseconds configReadTimeout{5000};

    // The answer to a stop or start by someone other than the user who started the running tunnel.
    static constexpr char foreignTunnelRefusal[] =
        "another user's tunnel is running; only that user can stop or replace it";

    // The answer to a stop by someone other than the user who holds the network lock (or root): the
    // caller's own tunnel is closed, the lock stays.
    static constexpr char foreignLockRefusal[] =
        "the network lock belongs to another user; only that user or root can release it";

    struct StopAnswer {
        bool stopped = false;
        QString refusal; // set when the caller may not stop the running tunnel; nothing changed then
        // Set when the tunnel is closed but some of its routing could not be taken out: the stop failed.
        QString failure;
    };

    // stateDir keeps the record of the routing changes of the running tunnel; lockDir holds the claim on
    // the routing (routing_ownership.h), shared with every other engine of the machine; intentPath is the
    // network lock's record (empty: "network-lock" in stateDir).
    explicit TunnelController(QString stateDir = QString(routing::kDefaultStateDir),
                              QString lockDir = QString(routing::kDefaultLockDir), QString intentPath = {},
                              QObject* parent = nullptr);
    ~TunnelController() override;

    // At the engine's start: claims the routing and removes what an engine that ended without its
    // teardown left in it. When another engine holds the claim, its routing is left alone and starts are
    // refused until it ends. A network lock that its record asks for is put in place first, before any
    // call is served.
    void claimRoutingAtStart();

    // Closes the running tunnel as the engine ends. Returns what of its routing is still in place.
    QString closeForExit();

    // The engine is a separate process that is already loaded when it can answer.
    bool loadLibrary() const { return true; }

    // Reads the client's configuration file (which must belong to peerUid), opens the tunnel in place of
    // any running one of the same user and logs in to the line. The answer is "OK" once the line
    // accepted the credentials, "UNAUTHORIZED" when the engine may not configure interfaces, and
    // otherwise a text that says what went wrong. A failed start leaves no adapter behind. The new
    // tunnel routes the machine before the one it replaces stops doing so, so no traffic slips past.
    // Another user's running tunnel is left alone and the start refused. configFd is the configuration
    // file as the client handed it over (taken over here); configPath is only named in the log.
    QCoro::Task<QString> startProxy(QString configPath, uid_t peerUid, int configFd);

    // True while the tunnel of this configured name has its adapter and its routing in place and belongs
    // to peerUid: to anyone else no tunnel runs.
    bool isRunning(const QString& name, uid_t peerUid) const;

    // Takes the tunnel down, if there is one and it is the caller's (root may stop any). Stopped only
    // when its routing is out as well. The network lock goes too when the caller holds it or is root
    // (also with no tunnel running); anyone else gets foreignLockRefusal and the lock stays.
    StopAnswer stopProxy(uid_t peerUid);

    // True while the network lock holds: its record asks for it, whether a tunnel runs or not.
    bool isNetworkLocked() const;

private:
    // Returns what of the tunnel's routing is still in place, empty when nothing is.
    QString closeTunnel(const char* why);
    // Empty once this engine owns the routing; otherwise why it may not start a tunnel.
    QString claimRouting();
    // A tunnel is up and was started by someone else than peerUid.
    bool runsForAnotherUser(uid_t peerUid) const;
    // Root, or the user who holds the network lock.
    bool mayReleaseLock(uid_t peerUid) const;
    // What the lock lets through for the running tunnel: its adapter and its line.
    netlock::LockPermits runningTunnelPermits() const;
    // The lock's table with the running tunnel's permits only (none without a tunnel).
    void permitRunningTunnel();
    // Puts the lock's table back when someone deleted or changed it.
    void keepLockInPlace();

    QString stateDir_;
    QString lockDir_;
    std::unique_ptr<routing::RoutingOwnership> ownership_;
    std::unique_ptr<Tunnel> tunnel_;
    NetworkLock lock_; // changed only while ownership_ is held
    QTimer lockCheck_;
    uid_t owner_ = 0; // who started tunnel_
    // Counts starts and stops, so that a start that was waiting for its login can tell that a later
    // request has taken over.
    quint64 generation_ = 0;
    // The last reason isRunning found the routing gone, logged once rather than on every question.
    mutable QString missingRoutingLogged_;
};
