#pragma once

#include "channel_limits.h"
#include "peer_credentials.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <engine_wire.h>

#include <deque>

class TunnelController;

// One client on the channel: cuts the stream into lines, answers each request, and closes the
// connection when the client breaks the framing (a line over the limit, a line with no usable id).
// A request the engine cannot serve (unknown method, wrong arguments) gets an error reply instead.
//
// What a client can make the engine hold is bounded (ChannelLimits): while its replies wait unread, or
// its starts are under way, its socket is not read, so its requests wait in its own socket buffer and
// its writes block; a client that holds something back for the stall limit is closed on.
//
// A startProxy request carries the configuration file itself: a descriptor the client opened and sent
// (SCM_RIGHTS) with the request's bytes. The engine never opens a path a client names, so a start
// without one is refused. The socket is read with recvmsg for that reason, not through QLocalSocket,
// which would drop descriptors.
class ChannelConnection : public QObject {
    Q_OBJECT

public:
    // Takes over the connected socket; the connection deletes itself once the client is gone.
    ChannelConnection(int socketFd, PeerCredentials peer, TunnelController* controller,
                      ChannelLimits limits = {}, QObject* parent = nullptr);
    ~ChannelConnection() override;

    // How many handed-over descriptors may wait for their request; more closes the connection.
    static constexpr std::size_t maxWaitingFiles = 2;
    // The error reply to a start that came without its configuration file.
    static constexpr char startWithoutFile[] =
        "startProxy needs the configuration file itself, opened by the caller and sent with the request "
        "(SCM_RIGHTS); the engine does not open a path it is given";

    // Socket reads (of 16 KiB at most) in one turn of the event loop, so that a client who writes
    // without pause does not keep the others waiting.
    static constexpr int maxReadsPerTurn = 1;

private:
    void serve();
    // One recvmsg; false when there is nothing more to read now or the connection ends.
    bool receiveSome();
    void readLines();
    // The client must read its replies, or see its starts answered, before it is read again.
    bool mustWait() const;
    void resumeReading();
    void sendPending();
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
    ChannelLimits limits_;
    QByteArray pending_;  // received, not yet cut into lines
    QByteArray outgoing_; // replies the socket did not take yet
    std::deque<int> receivedFiles_;
    int startsUnderWay_ = 0;
    bool sawRequest_ = false;
    bool serveQueued_ = false;
    bool holdingReplies_ = false; // while a batch of lines is handled
    // Runs while the client owes the engine a request: its first, or the rest of a line it began.
    QTimer requestDue_;
    // Runs while replies wait for the client to read them.
    QTimer repliesDue_;
    bool closing_ = false;
    bool gone_ = false;
};
