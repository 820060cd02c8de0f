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

} // namespace

ChannelConnection::ChannelConnection(int socketFd, PeerCredentials peer, TunnelController* controller,
                                     QObject* parent)
    : QObject(parent), fd_(socketFd), readable_(socketFd, QSocketNotifier::Read),
      writable_(socketFd, QSocketNotifier::Write), peer_(std::move(peer)), controller_(controller) {
    writable_.setEnabled(false);
    connect(&readable_, &QSocketNotifier::activated, this, &ChannelConnection::receive);
    connect(&writable_, &QSocketNotifier::activated, this, &ChannelConnection::sendPending);
}

ChannelConnection::~ChannelConnection() {
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    ::close(fd_);
    for (int file : receivedFiles_)
        ::close(file);
}

void ChannelConnection::receive() {
    // A connection being closed reads no more: its last replies may still be on their way out.
    while (!closing_ && !gone_) {
        char buffer[16 * 1024];
        iovec part{buffer, sizeof(buffer)};
        alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (n <= 0)
            return gone();
        bool tooMany = (message.msg_flags & MSG_CTRUNC) != 0;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
                continue;
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int file = -1;
                std::memcpy(&file, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                if (receivedFiles_.size() >= maxWaitingFiles) {
                    ::close(file);
                    tooMany = true;
                } else {
                    receivedFiles_.push_back(file);
                }
            }
        }
        pending_.append(buffer, qsizetype(n));
        if (tooMany)
            return close(QStringLiteral("more descriptors than requests that take one"));
        readLines();
    }
}

void ChannelConnection::readLines() {
    qsizetype start = 0;
    while (!closing_) {
        const qsizetype end = pending_.indexOf('\n', start);
        if (end < 0)
            break;
        const QByteArrayView line = QByteArrayView(pending_).sliced(start, end - start);
        start = end + 1;
        if (line.size() > engine_wire::maxLineBytes)
            return close(
                QStringLiteral("a request line is longer than %1 bytes").arg(engine_wire::maxLineBytes));
        handleLine(line);
    }
    if (closing_)
        return;
    pending_.remove(0, start);
    if (pending_.size() > engine_wire::maxLineBytes)
        close(QStringLiteral("a request line is longer than %1 bytes").arg(engine_wire::maxLineBytes));
}

void ChannelConnection::handleLine(QByteArrayView line) {
    const std::optional<Request> request = engine_wire::decodeRequest(line);
    if (request)
        return handleRequest(*request);
    const std::optional<qint64> id = salvageId(line);
    if (!id)
        return close(QStringLiteral("a request line without a usable id"));
    qWarning().noquote() << "malformed request" << *id << "from uid" << peer_.uid;
    reply(
        errorReply(*id, QStringLiteral("malformed request: expected {\"id\", \"method\", \"args\"} with text "
                                       "arguments")));
}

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
    if (method == QLatin1StringView(engine_wire::methodStopProxy)) {
        if (!hasExactlyArgs(request, {}))
            return reply(errorReply(request.id, QStringLiteral("stopProxy takes no arguments")));
        qInfo().noquote() << "stopProxy from uid" << peer_.uid;
        const TunnelController::StopAnswer stopped = controller->stopProxy(peer_.uid);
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
        int configFd = -1;
        if (!receivedFiles_.empty()) {
            configFd = receivedFiles_.front();
            receivedFiles_.pop_front();
        }
        answerStart(request.id, request.args.value("configPath"), configFd);
        return;
    }
    qWarning().noquote() << "unknown method from uid" << peer_.uid;
    reply(errorReply(request.id, QStringLiteral("unknown method")));
}

QCoro::Task<> ChannelConnection::answerStart(qint64 id, QString configPath, int configFd) {
    qInfo().noquote() << "startProxy from uid" << peer_.uid << "with" << configPath
                      << (configFd >= 0 ? "(handed over)" : "(by its path)");
    const QPointer<ChannelConnection> self(this);
    const QPointer<TunnelController> controller = controller_;
    const uid_t peerUid = peer_.uid;
    QString answer;
    try {
        auto start = controller->startProxy(configPath, peerUid, configFd);
        answer = co_await std::move(start);
    } catch (const std::exception& error) {
        qCritical().noquote() << "startProxy failed unexpectedly:" << error.what();
        answer = QStringLiteral("the engine failed unexpectedly");
    }
    qInfo().noquote() << "startProxy answered:" << answer;
    if (self)
        self->reply(Reply{id, answer, std::nullopt});
}

void ChannelConnection::reply(const Reply& reply) {
    if (closing_ || gone_)
        return;
    outgoing_.append(engine_wire::encode(reply));
    sendPending();
    // A client that sends requests without reading the replies must not fill the engine's memory.
    if (outgoing_.size() > 16 * engine_wire::maxLineBytes)
        close(QStringLiteral("the client does not read its replies"));
}

void ChannelConnection::sendPending() {
    while (!outgoing_.isEmpty() && !gone_) {
        const ssize_t n =
            ::send(fd_, outgoing_.constData(), size_t(outgoing_.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            writable_.setEnabled(true);
            return;
        }
        if (n < 0)
            return gone();
        outgoing_.remove(0, n);
    }
    writable_.setEnabled(false);
    // Replies already written still reach a client that is being closed on, then the connection ends.
    if (closing_ && !gone_)
        gone();
}

void ChannelConnection::close(const QString& why) {
    qWarning().noquote() << QStringLiteral("closing the connection of uid %1 pid %2: %3")
                                .arg(peer_.uid)
                                .arg(peer_.pid)
                                .arg(why);
    closing_ = true;
    pending_.clear();
    for (int file : receivedFiles_)
        ::close(file);
    receivedFiles_.clear();
    readable_.setEnabled(false);
    ::shutdown(fd_, SHUT_RD);
    if (outgoing_.isEmpty())
        return gone();
    // Unless the client does not read them in time.
    QTimer::singleShot(std::chrono::seconds(5), this, &ChannelConnection::gone);
}

void ChannelConnection::gone() {
    if (gone_)
        return;
    gone_ = true;
    readable_.setEnabled(false);
    writable_.setEnabled(false);
    qInfo().noquote() << "client uid" << peer_.uid << "pid" << peer_.pid << "disconnected";
    deleteLater();
}
