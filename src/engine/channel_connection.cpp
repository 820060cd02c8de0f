#include "channel_connection.h"

#include "tunnel_controller.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTimer>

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

ChannelConnection::ChannelConnection(QLocalSocket* socket, PeerCredentials peer, TunnelController* controller,
                                     QObject* parent)
    : QObject(parent), socket_(socket), peer_(std::move(peer)), controller_(controller) {
    socket_->setParent(this);
    connect(socket_, &QLocalSocket::readyRead, this, &ChannelConnection::readLines);
    connect(socket_, &QLocalSocket::disconnected, this, [this] {
        qInfo().noquote() << "client uid" << peer_.uid << "pid" << peer_.pid << "disconnected";
        deleteLater();
    });
    // Lines that arrived together with the connection.
    if (socket_->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ChannelConnection::readLines, Qt::QueuedConnection);
}

void ChannelConnection::readLines() {
    if (closing_) {
        socket_->readAll(); // dropped: a closing connection must not fill memory
        return;
    }
    pending_.append(socket_->readAll());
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
        return reply(Reply{request.id, controller->isRunning(request.args.value("name"), peer_.uid), std::nullopt});
    }
    if (method == QLatin1StringView(engine_wire::methodStopProxy)) {
        if (!hasExactlyArgs(request, {}))
            return reply(errorReply(request.id, QStringLiteral("stopProxy takes no arguments")));
        qInfo().noquote() << "stopProxy from uid" << peer_.uid;
        const TunnelController::StopAnswer stopped = controller->stopProxy(peer_.uid);
        if (!stopped.refusal.isEmpty())
            return reply(errorReply(request.id, stopped.refusal));
        return reply(Reply{request.id, stopped.stopped, std::nullopt});
    }
    if (method == QLatin1StringView(engine_wire::methodStartProxy)) {
        if (!hasExactlyArgs(request, {QStringLiteral("configPath")}))
            return reply(errorReply(request.id, QStringLiteral("startProxy takes exactly {\"configPath\"}")));
        answerStart(request.id, request.args.value("configPath"));
        return;
    }
    qWarning().noquote() << "unknown method from uid" << peer_.uid;
    reply(errorReply(request.id, QStringLiteral("unknown method")));
}

QCoro::Task<> ChannelConnection::answerStart(qint64 id, QString configPath) {
    qInfo().noquote() << "startProxy from uid" << peer_.uid << "with" << configPath;
    const QPointer<ChannelConnection> self(this);
    const QPointer<TunnelController> controller = controller_;
    const uid_t peerUid = peer_.uid;
    QString answer;
    try {
        auto start = controller->startProxy(configPath, peerUid);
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
    if (closing_ || socket_->state() != QLocalSocket::ConnectedState)
        return;
    socket_->write(engine_wire::encode(reply));
}

void ChannelConnection::close(const QString& why) {
    qWarning().noquote() << QStringLiteral("closing the connection of uid %1 pid %2: %3")
                                .arg(peer_.uid)
                                .arg(peer_.pid)
                                .arg(why);
    closing_ = true;
    pending_.clear();
    // Replies already written still reach the client, unless it does not read them in time.
    socket_->disconnectFromServer();
    QTimer::singleShot(std::chrono::seconds(5), socket_, &QLocalSocket::abort);
}
