/*
 * Serves one client over a Unix socket. receiveSome collects bytes in pending_ and descriptors in
 * receivedFiles_, readLines cuts out whole lines, handleRequest answers them through the
 * controller, and sendPending writes the replies gathered in outgoing_. Too many unsent replies or
 * unfinished starts pause the reading until resumeReading queues serve again. close stops input
 * but lets due replies out, while gone ends the connection and schedules deletion. Either can
 * happen inside a nested call, so callers check closing_ and gone_ before they go on.
 */
#include "channel_connection.h"

#include "tunnel_controller.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using engine_wire::Reply;
using engine_wire::Request;

// The id of a request that is otherwise unreadable, so that the client still learns its fate.
std::optional<qint64> salvageId(QByteArrayView line) {
    // Text that does not parse gives an empty document and so no id. A line refused only for a
    // surplus member still yields one: {"id": 7, "extra": 1} gives 7.
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
    const QJsonValue id = document.object().value(QLatin1StringView("id"));
    if (!id.isDouble())
        return std::nullopt;
    const double number = id.toDouble();
    if (number < 0 || number > 9007199254740992.0 || number != double(qint64(number)))
        return std::nullopt;
    return qint64(number);
}

bool hasExactlyArgs(const Request& request, const QStringList& names) {
    // With equal sizes, finding each name proves there is no surplus argument, provided the names
    // are distinct.
    if (request.args.size() != names.size())
        return false;
    for (const QString& name : names) {
        if (!request.args.contains(name))
            return false;
    }
    return true;
}

Reply errorReply(qint64 id, const QString& text) {
    return Reply{id, QJsonValue(), text};
}

// What a connection's buffers may keep allocated between bursts.
constexpr qsizetype keptBufferBytes = 16 * 1024;

QString lineTooLong() {
    return QStringLiteral("a request line is longer than %1 bytes").arg(engine_wire::maxLineBytes);
}

} // namespace

// Takes over socketFd, which the destructor closes.
ChannelConnection::ChannelConnection(int socketFd, PeerCredentials peer, TunnelController* controller,
                                     ChannelLimits limits, QObject* parent)
    : QObject(parent), fd_(socketFd), readable_(socketFd, QSocketNotifier::Read),
      writable_(socketFd, QSocketNotifier::Write), peer_(std::move(peer)), controller_(controller),
      limits_(limits) {
    // A socket with room is writable nearly all the time, so this notifier stays off until a send
    // finds the socket full.
    writable_.setEnabled(false);
    connect(&readable_, &QSocketNotifier::activated, this, &ChannelConnection::serve);
    connect(&writable_, &QSocketNotifier::activated, this, &ChannelConnection::sendPending);
    const auto seconds = [this] {
        return QString::number(std::chrono::duration<double>(limits_.stallLimit).count());
    };
    // Bytes that leave a line unfinished do not renew this deadline: readLines restarts it only
    // after handling a line or when it is not running. A client that trickles single bytes still
    // runs out of time, while one that has had a request handled and left nothing unfinished may
    // stay idle.
    requestDue_.setSingleShot(true);
    requestDue_.setInterval(limits_.stallLimit);
    connect(&requestDue_, &QTimer::timeout, this, [this, seconds] {
        close(pending_.isEmpty()
                  ? QStringLiteral("no request came within %1 s").arg(seconds())
                  : QStringLiteral("a request line stayed unfinished for %1 s").arg(seconds()));
    });
    repliesDue_.setSingleShot(true);
    repliesDue_.setInterval(limits_.stallLimit);
    connect(&repliesDue_, &QTimer::timeout, this, [this, seconds] {
        // Its replies would not reach it either: the connection ends at once.
        outgoing_.clear();
        close(QStringLiteral("its replies stayed unread for %1 s").arg(seconds()));
    });
    // Started at once, so a client that connects and sends nothing is closed too.
    requestDue_.start();
}

ChannelConnection::~ChannelConnection() {
    // The notifiers are members and outlive this body, so they are switched off before the
    // descriptor they watch is closed.
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    ::close(fd_);
    // These are the descriptors that no startProxy request has taken.
    for (int file : receivedFiles_)
        ::close(file);
}

void ChannelConnection::serve() {
    // Cleared first, so that a resumeReading during this run can queue another turn.
    serveQueued_ = false;
    // Lines left over while the connection waited come first.
    readLines();
    // The limit on reads returns control to the event loop even while a client keeps sending.
    for (int reads = 0; reads < maxReadsPerTurn && !closing_ && !gone_ && !mustWait(); ++reads) {
        if (!receiveSome())
            return;
        readLines();
    }
    // Until resumeReading. Otherwise more may wait in the socket, and the notifier, still enabled,
    // comes back on a later turn.
    if (!closing_ && !gone_ && mustWait())
        readable_.setEnabled(false);
}

bool ChannelConnection::receiveSome() {
    // Undoes the pause set by serve. If the socket is empty now, the notifier reports the next
    // bytes.
    readable_.setEnabled(true);
    for (;;) {
        char buffer[16 * 1024];
        iovec part{buffer, sizeof(buffer)};
        // Room for four descriptors in one message. With more, the kernel cuts the list short and
        // sets MSG_CTRUNC, which counts as too many below.
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec as they arrive, leaving no
        // moment in which a newly started process could inherit them.
        const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return false;
        // Zero is the peer's orderly end of the stream; a negative value here is an error that
        // retrying does not cure.
        if (n <= 0) {
            gone();
            return false;
        }
        bool tooMany = (message.msg_flags & MSG_CTRUNC) != 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            // CMSG_LEN(0) is the header's share of the length. With 4-byte integers, 8 bytes
            // beyond it mean two descriptors.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int file = -1;
                std::memcpy(&file, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // A descriptor over the limit has no other owner, so it is closed here, and the
                // loop goes on to deal with the rest.
                if (receivedFiles_.size() >= maxWaitingFiles) {
                    ::close(file);
                    tooMany = true;
                } else {
                    receivedFiles_.push_back(file);
                }
            }
        }
        pending_.append(buffer, qsizetype(n));
        if (tooMany) {
            close(QStringLiteral("more descriptors than requests that take one"));
            return false;
        }
        return true;
    }
}

bool ChannelConnection::mustWait() const {
    // The two limits differ at the edge: a queue of exactly queuedReplyBytes may still read on,
    // but with two starts allowed the second one under way already pauses reading.
    return outgoing_.size() > limits_.queuedReplyBytes || startsUnderWay_ >= limits_.startsUnderWay;
}

void ChannelConnection::resumeReading() {
    // An enabled notifier means that serve has not paused reading, so there is nothing to resume.
    // serveQueued_ keeps repeated calls from queueing serve twice.
    if (closing_ || gone_ || serveQueued_ || readable_.isEnabled() || mustWait())
        return;
    // From the event loop, never from inside a reply: lines already received may be waiting, and the
    // socket's notifier would not fire for those.
    serveQueued_ = true;
    QMetaObject::invokeMethod(this, &ChannelConnection::serve, Qt::QueuedConnection);
}

void ChannelConnection::readLines() {
    // Handled lines are removed together after the loop, because line is a view into pending_.
    // With "A\nB\nC" the loop handles A and B, start ends at 4, and "C" stays for the next bytes.
    qsizetype start = 0;
    bool handled = false;
    while (!closing_ && !gone_ && !mustWait()) {
        const qsizetype end = pending_.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView line = QByteArrayView(pending_).sliced(start, end - start);
        start = end + 1;
        if (line.size() > engine_wire::maxLineBytes)
            return close(lineTooLong());
        sawRequest_ = true;
        handled = true;
        // The replies of one batch of lines go out together, in one write where the socket takes it.
        holdingReplies_ = true;
        handleLine(line);
        holdingReplies_ = false;
    }
    if (handled && !closing_ && !gone_)
        sendPending();
    // Checked again because sendPending may have ended the connection. After close, pending_ is
    // already empty and start no longer refers to it.
    if (closing_ || gone_)
        return;
    pending_.remove(0, start);
    if (pending_.isEmpty() && pending_.capacity() > keptBufferBytes)
        pending_.squeeze();
    // An unfinished line over the limit is refused without waiting for its end. Whole lines held
    // back by mustWait may exceed that size together.
    if (pending_.size() > engine_wire::maxLineBytes && !pending_.contains('\n'))
        return close(lineTooLong());
    // Whole lines held back while the client's replies wait are the engine's delay, not the client's.
    if ((pending_.isEmpty() && sawRequest_) || pending_.contains('\n'))
        requestDue_.stop();
    else if (handled || !requestDue_.isActive())
        requestDue_.start();
}

void ChannelConnection::handleLine(QByteArrayView line) {
    const std::optional<Request> request = engine_wire::decodeRequest(line);
    if (request)
        return handleRequest(*request);
    // With an id the client can match the refusal to its call, so only that request fails. Without
    // one no reply could be matched, and the connection closes.
    const std::optional<qint64> id = salvageId(line);
    if (!id)
        return close(QStringLiteral("a request line without a usable id"));
    qWarning().noquote() << "malformed request" << *id << "from uid" << peer_.uid;
    reply(
        errorReply(*id, QStringLiteral("malformed request: expected {\"id\", \"method\", \"args\"} with text "
                                       "arguments")));
}

// Replies at once for each method but startProxy, whose reply may come after those of later
// requests.
void ChannelConnection::handleRequest(const Request& request) {
    TunnelController* controller = controller_;
    if (!controller)
        return reply(errorReply(request.id, QStringLiteral("the engine is stopping")));
    const QString& method = request.method;
    if (method == QLatin1StringView(engine_wire::methodLoadLibrary)) {
        if (!hasExactlyArgs(request, {}))
            return reply(errorReply(request.id, QStringLiteral("loadLibrary takes no arguments")));
        return reply(Reply{request.id, controller->loadLibrary(), std::nullopt});
    }
    if (method == QLatin1StringView(engine_wire::methodIsRunning)) {
        if (!hasExactlyArgs(request, {QStringLiteral("name")}))
            return reply(errorReply(request.id, QStringLiteral("isRunning takes exactly {\"name\"}")));
        return reply(
            Reply{request.id, controller->isRunning(request.args.value("name"), peer_.uid), std::nullopt});
    }
    if (method == QLatin1StringView(engine_wire::methodIsNetworkLocked)) {
        if (!hasExactlyArgs(request, {}))
            return reply(errorReply(request.id, QStringLiteral("isNetworkLocked takes no arguments")));
        return reply(Reply{request.id, controller->isNetworkLocked(), std::nullopt});
    }
    if (method == QLatin1StringView(engine_wire::methodStopProxy)) {
        if (!hasExactlyArgs(request, {}))
            return reply(errorReply(request.id, QStringLiteral("stopProxy takes no arguments")));
        qInfo().noquote() << "stopProxy from uid" << peer_.uid;
        const TunnelController::StopAnswer stopped = controller->stopProxy(peer_.uid);
        // The stopped value is used only when both texts are empty; a refusal takes precedence
        // over a failure.
        if (!stopped.refusal.isEmpty())
            return reply(errorReply(request.id, stopped.refusal));
        if (!stopped.failure.isEmpty())
            return reply(errorReply(request.id, stopped.failure));
        return reply(Reply{request.id, stopped.stopped, std::nullopt});
    }
    if (method == QLatin1StringView(engine_wire::methodStartProxy)) {
        if (!hasExactlyArgs(request, {QStringLiteral("configPath")}))
            return reply(errorReply(request.id, QStringLiteral("startProxy takes exactly {\"configPath\"}")));
        // The descriptor came with this request's first bytes, so it is the oldest one waiting.
        if (receivedFiles_.empty()) {
            qWarning().noquote() << "startProxy from uid" << peer_.uid << "without its configuration file";
            return reply(errorReply(request.id, QString::fromLatin1(ChannelConnection::startWithoutFile)));
        }
        // Once off the queue, the descriptor is no longer closed by this class: answerStart passes
        // it on to the controller.
        const int configFd = receivedFiles_.front();
        receivedFiles_.pop_front();
        answerStart(request.id, request.args.value("configPath"), configFd);
        return;
    }
    qWarning().noquote() << "unknown method from uid" << peer_.uid;
    reply(errorReply(request.id, QStringLiteral("unknown method")));
}

QCoro::Task<> ChannelConnection::answerStart(qint64 id, QString configPath, int configFd) {
    qInfo().noquote() << "startProxy from uid" << peer_.uid << "with" << configPath;
    // The connection may be deleted while the start is awaited. After the co_await its members are
    // reached only through self, once that has been checked.
    const QPointer<ChannelConnection> self(this);
    const QPointer<TunnelController> controller = controller_;
    const uid_t peerUid = peer_.uid;
    // The task runs up to its first suspension within the call, so readLines sees the new count in
    // mustWait before it takes another line.
    ++startsUnderWay_;
    QString answer;
    try {
        auto start = controller->startProxy(configPath, peerUid, configFd);
        answer = co_await std::move(start);
    } catch (const std::exception& error) {
        qCritical().noquote() << "startProxy failed unexpectedly:" << error.what();
        // Goes out as the result, like the controller's own answers, not as an error member.
        answer = QStringLiteral("the engine failed unexpectedly");
    }
    qInfo().noquote() << "startProxy answered:" << answer;
    if (!self)
        co_return;
    // Lowered before resumeReading, which would otherwise still find the limit reached and leave
    // reading paused.
    --self->startsUnderWay_;
    self->reply(Reply{id, answer, std::nullopt});
    self->resumeReading();
}

void ChannelConnection::reply(const Reply& reply) {
    // A start that finishes after closing began gets no reply.
    if (closing_ || gone_)
        return;
    outgoing_.append(engine_wire::encode(reply));
    // While readLines handles a line the write is put off until the batch ends; a start that
    // finishes later sends its reply directly.
    if (!holdingReplies_)
        sendPending();
}

void ChannelConnection::sendPending() {
    while (!outgoing_.isEmpty() && !gone_) {
        const ssize_t n =
            ::send(fd_, outgoing_.constData(), size_t(outgoing_.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        // The socket is full, so the rest waits for the write notifier. A running deadline is not
        // renewed by partial progress: the client has to empty the queue in time, not merely take
        // a few bytes.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_.setEnabled(true);
            if (!closing_ && !repliesDue_.isActive())
                repliesDue_.start();
            return;
        }
        if (n < 0)
            return gone();
        // A send may take only part: with 60 of 100 bytes accepted, the next round tries the last
        // 40.
        outgoing_.remove(0, n);
    }
    writable_.setEnabled(false);
    repliesDue_.stop();
    // The buffer grew for a client that fell behind; it need not stay large.
    if (outgoing_.capacity() > keptBufferBytes)
        outgoing_.squeeze();
    // Replies already written still reach a client that is being closed on, then the connection ends.
    if (closing_ && !gone_)
        return gone();
    // An emptied queue may have lifted the pause, so lines held back get their turn.
    resumeReading();
}

void ChannelConnection::close(const QString& why) {
    if (closing_ || gone_)
        return;
    qWarning().noquote() << QStringLiteral("closing the connection of uid %1 pid %2: %3")
                                .arg(peer_.uid)
                                .arg(peer_.pid)
                                .arg(why);
    // Set before sendPending runs below, which reads the flag to end the connection once the queue
    // is empty and to leave repliesDue_ stopped.
    closing_ = true;
    requestDue_.stop();
    repliesDue_.stop();
    pending_.clear();
    for (int file : receivedFiles_)
        ::close(file);
    // Emptied so that the destructor does not close the same numbers again, which may belong to
    // other files by then.
    receivedFiles_.clear();
    readable_.setEnabled(false);
    ::shutdown(fd_, SHUT_RD);
    // Replies already due still go out, the ones of the lines just before included; once they are out
    // the connection ends, or when the client does not take them in time.
    sendPending();
    // With this object as the timer's context, the call is dropped if the connection has been
    // deleted by then.
    if (!gone_)
        QTimer::singleShot(std::chrono::seconds(5), this, &ChannelConnection::gone);
}

void ChannelConnection::gone() {
    if (gone_)
        return;
    gone_ = true;
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    requestDue_.stop();
    repliesDue_.stop();
    qInfo().noquote() << "client uid" << peer_.uid << "pid" << peer_.pid << "disconnected";
    // Deletion waits for the event loop because gone is called from inside serve and sendPending,
    // whose callers still read members afterwards. The socket stays open until the destructor
    // runs.
    deleteLater();
}
