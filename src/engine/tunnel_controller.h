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

    // stateDir keeps the record of the routing changes of the running tunnel.
    explicit TunnelController(QString stateDir = QString(routing::kDefaultStateDir),
                              QObject* parent = nullptr);
    ~TunnelController() override;

    // The engine is a separate process that is already loaded when it can answer.
    bool loadLibrary() const { return true; }

    // Reads the client's configuration file (which must belong to peerUid), opens the tunnel in place of
    // any running one and logs in to the line. The answer is "OK" once the line accepted the
    // credentials, "UNAUTHORIZED" when the engine may not configure interfaces, and otherwise a text
    // that says what went wrong. A failed start leaves no adapter behind.
    QCoro::Task<QString> startProxy(QString configPath, uid_t peerUid);

    // True while the tunnel of this configured name has its adapter.
    bool isRunning(const QString& name) const;

    // Takes the tunnel down, if there is one.
    bool stopProxy();

private:
    void closeTunnel(const char* why);

    QString stateDir_;
    std::unique_ptr<Tunnel> tunnel_;
    // Counts starts and stops, so that a start that was waiting for its login can tell that a later
    // request has taken over.
    quint64 generation_ = 0;
};
