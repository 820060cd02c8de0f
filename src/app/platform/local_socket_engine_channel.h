#pragma once

#include "platform/engine_channel.h"

#include <QByteArray>
#include <QLocalSocket>
#include <QObject>
#include <QString>

#include <chrono>
#include <map>
#include <memory>

// The engine channel over the engine's Unix socket, one JSON line per message (engine_wire). One
// connection carries every call; replies are matched by id, so calls overlap. The connection is made at
// the first call and again at the next call after it dropped.
//
// A call fails when the socket cannot be reached, when the connection drops before the reply, when a
// reply line cannot be read (the connection is then dropped: nothing after it can be trusted), or when
// no reply comes within the call time-out, so no caller waits forever on a hung engine.
//
// A startProxy call hands the engine the configuration file itself, opened here (descriptor_passing),
// beside the request that still names its path.
class LocalSocketEngineChannel : public QObject, public EngineChannel {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultCallTimeout{30'000};

    explicit LocalSocketEngineChannel(QString socketPath,
                                      std::chrono::milliseconds callTimeout = kDefaultCallTimeout,
                                      QObject* parent = nullptr);
    // Calls still waiting fail.
    ~LocalSocketEngineChannel() override;

    QCoro::Task<QJsonValue> call(QString method, QMap<QString, QString> args = {}) override;

    struct PendingCall;

private:
    void _onConnected();
    // Writes the request; a start hands its configuration file over with it.
    void _send(PendingCall& pending);
    void _onReadyRead();
    void _onLost(const QString& why);
    // Fails every waiting call and closes the connection, which the next call opens again.
    void _dropConnection(const QString& why, EngineChannelError::Reason reason);
    void _failAll(const QString& why, EngineChannelError::Reason reason);
    void _fail(qint64 id, const QString& why, EngineChannelError::Reason reason);

    QString socketPath_;
    std::chrono::milliseconds callTimeout_;
    QLocalSocket* socket_;
    QByteArray buffer_;
    // Set from `connected` until the connection is lost or dropped.
    bool isConnected_ = false;
    qint64 lastId_ = 0;
    std::map<qint64, std::shared_ptr<PendingCall>> pending_;
};
