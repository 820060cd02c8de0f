#pragma once

#include "routing_constants.h"
#include "tunnel.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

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

    struct StopAnswer {
        bool stopped = false;
        QString refusal; // set when the caller may not stop the running tunnel; nothing changed then
    };

    // stateDir keeps the record of the routing changes of the running tunnel.
    explicit TunnelController(QString stateDir = QString(routing::kDefaultStateDir),
                              QObject* parent = nullptr);
    ~TunnelController() override;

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

    // True while the tunnel of this configured name has its adapter and belongs to peerUid: to anyone
    // else no tunnel runs.
    bool isRunning(const QString& name, uid_t peerUid) const;

    // Takes the tunnel down, if there is one and it is the caller's (root may stop any).
    StopAnswer stopProxy(uid_t peerUid);

private:
    void closeTunnel(const char* why);
    // A tunnel is up and was started by someone else than peerUid.
    bool runsForAnotherUser(uid_t peerUid) const;

    QString stateDir_;
    std::unique_ptr<Tunnel> tunnel_;
    uid_t owner_ = 0; // who started tunnel_
    // Counts starts and stops, so that a start that was waiting for its login can tell that a later
    // request has taken over.
    quint64 generation_ = 0;
};
