/*
 * Takes connections from a Unix listening socket and turns each admitted one into a
 * ChannelConnection child. The listening descriptor, made by listen() or passed to listenOn(),
 * gets a notifier that runs acceptWaiting() from the event loop. An accepted descriptor must then
 * pass the peer check, the total limit and the limit of its uid, in that order. The counts behind
 * those limits go up at admission and come down when the connection object is destroyed.
 */
#include "channel_server.h"

#include "channel_connection.h"
#include "peer_credentials.h"
#include "socket_file.h"

#include <QDebug>
#include <QFile>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

ChannelServer::ChannelServer(PeerPolicy allowed, TunnelController* controller, ChannelLimits limits,
                             QObject* parent)
    : QObject(parent), allowed_(allowed), controller_(controller), limits_(limits) {}

ChannelServer::~ChannelServer() {
    // The notifier goes before its descriptor is closed, so it never watches a number that is
    // invalid or already reused.
    listening_.reset();
    if (listeningFd_ >= 0)
        ::close(listeningFd_);
    // While the counts they leave are still there to update.
    qDeleteAll(findChildren<ChannelConnection*>(Qt::FindDirectChildrenOnly));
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
    serveListening(socket.fd);
    struct stat info {};
    // Without a successful lstat ownSocketPath_ stays empty and the destructor leaves the file
    // alone, as it does after listenOn().
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0) {
        ownSocketPath_ = path;
        ownSocketInode_ = info.st_ino;
    }
    qInfo().noquote() << "serving the channel on" << path;
    return {};
}

QString ChannelServer::listenOn(int listeningFd) {
    sockaddr_un address{};
    socklen_t length = sizeof(address);
    // On failure nothing has been stored, so the descriptor stays open and remains the caller's;
    // once serveListening() has it, the destructor closes it.
    if (::getsockname(listeningFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return QStringLiteral("cannot serve the passed socket: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    serveListening(listeningFd);
    const QString name = QFile::decodeName(
        QByteArray(address.sun_path, qsizetype(::strnlen(address.sun_path, sizeof(address.sun_path)))));
    qInfo().noquote() << "serving the channel on" << name << "(passed by the service manager)";
    return {};
}

// Non-blocking mode lets the accept loop run until EAGAIN; otherwise accept4 on an empty queue
// would block the whole event loop.
void ChannelServer::serveListening(int listeningFd) {
    ::fcntl(listeningFd, F_SETFL, ::fcntl(listeningFd, F_GETFL) | O_NONBLOCK);
    listeningFd_ = listeningFd;
    listening_ = std::make_unique<QSocketNotifier>(listeningFd, QSocketNotifier::Read);
    connect(listening_.get(), &QSocketNotifier::activated, this, &ChannelServer::acceptWaiting);
}

// Each connection's descriptor is handed over as it is, before anything reads from it. An accept that
// fails leaves the socket served: the engine must not stop listening because one connection went wrong.
void ChannelServer::acceptWaiting() {
    // Failed tries count towards the limit too, so the turn ends even under a stream of aborted
    // connections. Whatever is left in the queue keeps the socket readable, and the notifier fires
    // again.
    for (int accepted = 0; accepted < maxAcceptsPerTurn; ++accepted) {
        const int fd = ::accept4(listeningFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            acceptConnection(fd);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        // Out of descriptors or memory: wait a moment rather than spin on a socket that stays readable.
        qWarning().noquote() << "cannot accept a channel connection:" << std::strerror(errno);
        listening_->setEnabled(false);
        QTimer::singleShot(std::chrono::milliseconds(200), this, [this] {
            if (listening_)
                listening_->setEnabled(true);
        });
        return;
    }
}

// Owns socketFd from here on: it is closed on a refusal or handed to the ChannelConnection. A peer
// that is not allowed is turned away before refuse(), so it gets no entry in refusals_.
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
    if (connectionCount_ >= limits_.connections)
        return refuse(socketFd, *peer,
                      QStringLiteral("the engine serves %1 connections already").arg(connectionCount_));
    const uid_t uid = peer->uid;
    // value() reads a missing uid as 0 without adding an entry. With the default of 16, a uid with
    // 15 open gets one more, and the next is refused.
    if (connectionsByUser_.value(uid) >= limits_.connectionsPerUser)
        return refuse(
            socketFd, *peer,
            QStringLiteral("the uid has %1 connections open already").arg(connectionsByUser_.value(uid)));
    ++connectionCount_;
    ++connectionsByUser_[uid];
    qInfo().noquote() << "client uid" << uid << "pid" << peer->pid << "connected";
    auto* connection = new ChannelConnection(socketFd, *peer, controller_, limits_, this);
    // destroyed is emitted by the QObject destructor, when the ChannelConnection part is already
    // gone, so the uid is captured by value instead of read from the connection.
    connect(connection, &QObject::destroyed, this, [this, uid] {
        --connectionCount_;
        if (--connectionsByUser_[uid] <= 0)
            connectionsByUser_.remove(uid);
    });
}

void ChannelServer::refuse(int socketFd, const PeerCredentials& peer, const QString& why) {
    ::close(socketFd);
    Refusals& refusals = refusals_[peer.uid];
    // A new entry's default deadline has already expired, so the first refusal is logged at once.
    // If four more follow within 10 seconds they are only counted, and the next one after that
    // logs "and 4 more".
    if (!refusals.quietUntil.hasExpired()) {
        ++refusals.unlogged;
        return;
    }
    const QString since =
        refusals.unlogged > 0
            ? QStringLiteral(" (and %1 more refused since the last report)").arg(refusals.unlogged)
            : QString();
    qWarning().noquote() << QStringLiteral("refused a connection from uid %1 pid %2: %3%4")
                                .arg(peer.uid)
                                .arg(peer.pid)
                                .arg(why, since);
    refusals.unlogged = 0;
    refusals.quietUntil = QDeadlineTimer(refusalLogInterval);
}
