#include "platform/single_instance.h"

#include "utils/commons.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

namespace {

// A running client accepts at once; a longer wait only delays the start after a stale socket.
constexpr int kConnectTimeoutMs = 2000;
constexpr int kWriteTimeoutMs = 2000;
// Held only while one start decides its role: a few milliseconds.
constexpr int kLockTimeoutMs = 10'000;
const QByteArray kShowRequest = QByteArrayLiteral("show\n");

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent),
      socketPath_(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(name)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_.nextPendingConnection()) {
            // The request is the connection itself; what it says is read only to see it end cleanly.
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, peer, [peer] { peer->readAll(); });
            emit activationRequested();
        }
    });
}

SingleInstance::Role SingleInstance::claim() {
    QLockFile lock(socketPath_ + QStringLiteral(".lock"));
    // Without the lock (an unwritable runtime folder) the check still runs, only unserialised.
    const bool locked = lock.tryLock(kLockTimeoutMs);
    if (_handOver())
        return Role::HandedOver;
    // Nobody answered: what is there is a crashed client's socket, or nothing.
    QLocalServer::removeServer(socketPath_);
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(socketPath_))
        commons::log.error(QStringLiteral("Another start of the client cannot reach this one: %1")
                               .arg(server_.errorString()));
    if (locked)
        lock.unlock();
    return Role::First;
}

bool SingleInstance::_handOver() {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kWriteTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(kWriteTimeoutMs);
    return true;
}
