#include "channel_server.h"

#include "channel_connection.h"
#include "peer_credentials.h"
#include "socket_file.h"

#include <QDebug>
#include <QFile>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

ChannelServer::ChannelServer(PeerPolicy allowed, TunnelController* controller, QObject* parent)
    : QObject(parent), allowed_(allowed), controller_(controller) {
    connect(&server_, &ChannelListener::accepted, this, &ChannelServer::acceptConnection);
}

ChannelServer::~ChannelServer() {
    server_.close();
    // The socket was made here, so it goes here too; a file someone put in its place stays.
    if (!ownSocketPath_.isEmpty()) {
        const QByteArray nativePath = QFile::encodeName(ownSocketPath_);
        struct stat info {};
        if (::lstat(nativePath.constData(), &info) == 0 && S_ISSOCK(info.st_mode) &&
            info.st_ino == ownSocketInode_)
            ::unlink(nativePath.constData());
    }
}

QString ChannelServer::listen(const QString& path) {
    if (const QString error = prepareSocketPath(path); !error.isEmpty())
        return error;
    const RestrictedListenSocket socket = listenRestricted(path, allowed_);
    if (socket.fd < 0)
        return socket.error;
    if (!server_.listen(qintptr(socket.fd))) {
        ::close(socket.fd);
        ::unlink(QFile::encodeName(path).constData());
        return QStringLiteral("cannot listen on %1: %2").arg(path, server_.errorString());
    }
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        ownSocketPath_ = path;
        ownSocketInode_ = info.st_ino;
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

void ChannelServer::acceptConnection(int socketFd) {
    const std::optional<PeerCredentials> peer = readPeerCredentials(socketFd);
    if (!peer || !isPeerAllowed(allowed_, *peer)) {
        if (peer)
            qWarning().noquote() << "refused a connection from uid" << peer->uid << "gid" << peer->gid
                                 << "pid" << peer->pid;
        else
            qWarning().noquote() << "refused a connection whose peer is unknown";
        ::close(socketFd);
        return;
    }
    qInfo().noquote() << "client uid" << peer->uid << "pid" << peer->pid << "connected";
    new ChannelConnection(socketFd, *peer, controller_, this);
}
