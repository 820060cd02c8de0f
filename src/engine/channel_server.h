#pragma once

#include "peer_policy.h"

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <sys/types.h>

class TunnelController;

// Hands each accepted connection's descriptor over as it is, before anything reads from it.
class ChannelListener : public QLocalServer {
    Q_OBJECT

public:
    using QLocalServer::QLocalServer;

signals:
    void accepted(int socketFd);

protected:
    void incomingConnection(quintptr socketDescriptor) override { emit accepted(int(socketDescriptor)); }
};

// Serves the channel on a Unix socket to the allowed user or group only: the socket file's mode keeps
// others out, and every connection's peer credentials are checked again before it is served.
class ChannelServer : public QObject {
    Q_OBJECT

public:
    ChannelServer(PeerPolicy allowed, TunnelController* controller, QObject* parent = nullptr);
    // Removes the socket file it made.
    ~ChannelServer() override;

    // Returns an error text, empty once the socket is listening.
    QString listen(const QString& path);
    // Serves a socket that is already listening, passed by the service manager, which set its owner and
    // mode; the peer check applies as on a socket of our own.
    QString listenOn(int listeningFd);

private:
    void acceptConnection(int socketFd);

    PeerPolicy allowed_;
    TunnelController* controller_;
    ChannelListener server_;
    QString ownSocketPath_; // the socket file listen() made, removed again at the end
    ino_t ownSocketInode_ = 0;
};
