#pragma once

#include "peer_credentials.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <engine_wire.h>

class QLocalSocket;
class TunnelController;

// One client on the channel: cuts the stream into lines, answers each request, and closes the
// connection when the client breaks the framing (a line over the limit, a line with no usable id).
// A request the engine cannot serve (unknown method, wrong arguments) gets an error reply instead.
class ChannelConnection : public QObject {
    Q_OBJECT

public:
    // Takes over the socket; the connection deletes itself once the client is gone.
    ChannelConnection(QLocalSocket* socket, PeerCredentials peer, TunnelController* controller,
                      QObject* parent = nullptr);

private:
    void readLines();
    void handleLine(QByteArrayView line);
    void handleRequest(const engine_wire::Request& request);
    QCoro::Task<> answerStart(qint64 id, QString configPath);
    void reply(const engine_wire::Reply& reply);
    void close(const QString& why);

    QLocalSocket* socket_;
    PeerCredentials peer_;
    QPointer<TunnelController> controller_;
    QByteArray pending_;
    bool closing_ = false;
};
