#pragma once

#include "channel_limits.h"
#include "peer_policy.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <memory>

#include <sys/types.h>

class TunnelController;

// Serves the channel on a Unix socket to the allowed user or group only: the socket file's mode keeps
// others out, and every connection's peer credentials are checked again before it is served. Members of
// the group need not trust each other, so the connections of one uid, and all of them, are bounded
// (ChannelLimits); a connection beyond is closed at once, with a log line.
class ChannelServer : public QObject {
    Q_OBJECT

public:
    // How often the refusals of one uid are logged at most; the line counts those in between.
    static constexpr std::chrono::seconds refusalLogInterval{10};

    ChannelServer(PeerPolicy allowed, TunnelController* controller, ChannelLimits limits = {},
                  QObject* parent = nullptr);
    // Removes the socket file it made.
    ~ChannelServer() override;

    // Connections accepted in one turn of the event loop: enough that a burst of them does not keep a
    // caller's connection waiting behind it for many turns, few enough that serving goes on between.
    static constexpr int maxAcceptsPerTurn = 64;

    // Returns an error text, empty once the socket is listening.
    QString listen(const QString& path);
    // Serves a socket that is already listening, passed by the service manager, which set its owner and
    // mode; the peer check applies as on a socket of our own.
    QString listenOn(int listeningFd);

private:
    struct Refusals {
        QDeadlineTimer quietUntil; // no line for this uid before then
        int unlogged = 0;
    };

    void serveListening(int listeningFd);
    void acceptWaiting();
    void acceptConnection(int socketFd);
    void refuse(int socketFd, const PeerCredentials& peer, const QString& why);

    PeerPolicy allowed_;
    TunnelController* controller_;
    ChannelLimits limits_;
    int connectionCount_ = 0;
    QHash<uid_t, int> connectionsByUser_;
    QHash<uid_t, Refusals> refusals_;
    int listeningFd_ = -1;
    std::unique_ptr<QSocketNotifier> listening_;
    QString ownSocketPath_; // the socket file listen() made, removed again at the end
    ino_t ownSocketInode_ = 0;
};
