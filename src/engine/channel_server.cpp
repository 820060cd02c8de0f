#include "channel_server.h"

#include "channel_connection.h"
#include "peer_credentials.h"
#include "socket_file.h"

#include <QDebug>
#include <QLocalSocket>

ChannelServer::ChannelServer(PeerPolicy allowed, TunnelController* controller, QObject* parent)
    : QObject(parent), allowed_(allowed), controller_(controller) {
    connect(&server_, &QLocalServer::newConnection, this, &ChannelServer::acceptConnections);
}

QString ChannelServer::listen(const QString& path) {
    if (const QString error = prepareSocketPath(path); !error.isEmpty())
        return error;
    // Created for the owner only (in a private folder, then moved into place), opened up below.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(path))
        return QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString());
    if (const QString error = restrictSocketFile(path, allowed_); !error.isEmpty()) {
        server_.close();
        return error;
    }
    qInfo().noquote() << "serving the channel on" << path;
    return {};
}

QString ChannelServer::listenOn(int listeningFd) {
    if (!server_.listen(qintptr(listeningFd)))
        return QStringLiteral("cannot serve the passed socket: %1").arg(server_.errorString());
    qInfo().noquote() << "serving the channel on" << server_.fullServerName()
                      << "(passed by the service manager)";
    return {};
}

void ChannelServer::acceptConnections() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        const std::optional<PeerCredentials> peer = readPeerCredentials(int(socket->socketDescriptor()));
        if (!peer || !isPeerAllowed(allowed_, *peer)) {
            if (peer)
                qWarning().noquote() << "refused a connection from uid" << peer->uid << "gid" << peer->gid
                                     << "pid" << peer->pid;
            else
                qWarning().noquote() << "refused a connection whose peer is unknown";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        qInfo().noquote() << "client uid" << peer->uid << "pid" << peer->pid << "connected";
        new ChannelConnection(socket, *peer, controller_, this);
    }
}
