#pragma once

#include "peer_credentials.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <engine_wire.h>

#include <QSocketNotifier>

#include <deque>

class TunnelController;

// One client on the channel: cuts the stream into lines, answers each request, and closes the
// connection when the client breaks the framing (a line over the limit, a line with no usable id).
// A request the engine cannot serve (unknown method, wrong arguments) gets an error reply instead.
//
// The client may hand over its configuration file with a startProxy request: a descriptor sent
// (SCM_RIGHTS) with the request's bytes. The socket is read with recvmsg for that reason, not through
// QLocalSocket, which would drop descriptors.
class ChannelConnection : public QObject {
    Q_OBJECT

public:
    // Takes over the connected socket; the connection deletes itself once the client is gone.
    ChannelConnection(int socketFd, PeerCredentials peer, TunnelController* controller,
                      QObject* parent = nullptr);
    ~ChannelConnection() override;

    // How many handed-over descriptors may wait for their request; more closes the connection.
    static constexpr std::size_t maxWaitingFiles = 2;

private:
    void receive();
    void sendPending();
    void readLines();
    void handleLine(QByteArrayView line);
    void handleRequest(const engine_wire::Request& request);
    QCoro::Task<> answerStart(qint64 id, QString configPath, int configFd);
    void reply(const engine_wire::Reply& reply);
    void close(const QString& why);
    void gone();

    int fd_;
    QSocketNotifier readable_;
    QSocketNotifier writable_;
    PeerCredentials peer_;
    QPointer<TunnelController> controller_;
    QByteArray pending_;  // received, not yet cut into lines
    QByteArray outgoing_; // replies the socket did not take yet
    std::deque<int> receivedFiles_;
    bool closing_ = false;
    bool gone_ = false;
};
