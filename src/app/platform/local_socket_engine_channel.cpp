#include "platform/local_socket_engine_channel.h"

#include "descriptor_passing.h"
#include "engine_wire.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <optional>
#include <unistd.h>
#include <utility>

// One call from the moment it is made until its outcome is known. It is shared with the waiting
// coroutine, which reads nothing else once it resumes: the channel may be gone by then.
struct LocalSocketEngineChannel::PendingCall {
    QByteArray request;
    int file = -1; // handed to the engine with the request, then closed here
    bool sent = false;
    bool finished = false;
    std::optional<engine_wire::Reply> reply;
    QString failure;
    EngineChannelError::Reason failureReason = EngineChannelError::Reason::lost;
    std::coroutine_handle<> waiter;

    ~PendingCall() { closeFile(); }

    void closeFile() {
        if (file >= 0)
            ::close(std::exchange(file, -1));
    }

    void finish() {
        finished = true;
        if (!waiter)
            return;
        // Resumed from the event loop, never from inside the socket's signal handlers, so that the
        // caller can do anything (even delete the channel) when it goes on.
        const std::coroutine_handle<> handle = std::exchange(waiter, {});
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
};

namespace {

struct PendingCallAwaiter {
    std::shared_ptr<LocalSocketEngineChannel::PendingCall> call;

    bool await_ready() const noexcept { return call->finished; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { call->waiter = handle; }
    void await_resume() const noexcept {}
};

// Why a connection attempt failed, as the user is to be told it.
EngineChannelError::Reason unreachableReason(QLocalSocket::LocalSocketError error) {
    return error == QLocalSocket::SocketAccessError ? EngineChannelError::Reason::accessDenied
                                                    : EngineChannelError::Reason::notRunning;
}

} // namespace

LocalSocketEngineChannel::LocalSocketEngineChannel(QString socketPath, std::chrono::milliseconds callTimeout,
                                                   QObject* parent)
    : QObject(parent), socketPath_(std::move(socketPath)), callTimeout_(callTimeout),
      socket_(new QLocalSocket(this)) {
    connect(socket_, &QLocalSocket::connected, this, &LocalSocketEngineChannel::_onConnected);
    connect(socket_, &QLocalSocket::readyRead, this, &LocalSocketEngineChannel::_onReadyRead);
    connect(socket_, &QLocalSocket::disconnected, this,
            [this] { _onLost(QStringLiteral("The engine closed the connection before it replied")); });
    connect(socket_, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        // Whatever failed, the socket is not used again: the next call connects afresh.
        if (isConnected_)
            _dropConnection(QStringLiteral("The engine closed the connection before it replied (%1)")
                                .arg(socket_->errorString()),
                            EngineChannelError::Reason::lost);
        else
            _dropConnection(QStringLiteral("The engine at %1 cannot be reached: %2")
                                .arg(socketPath_, socket_->errorString()),
                            unreachableReason(error));
    });
}

LocalSocketEngineChannel::~LocalSocketEngineChannel() {
    socket_->disconnect(this);
    _failAll(QStringLiteral("The engine channel was closed"), EngineChannelError::Reason::lost);
}

QCoro::Task<QJsonValue> LocalSocketEngineChannel::call(QString method, QMap<QString, QString> args) {
    const qint64 id = ++lastId_;
    auto pending = std::make_shared<PendingCall>();
    // The engine reads the configuration only from the file opened here, as this user; it never opens
    // the path with its own rights, and the path stays in the request for its log.
    if (method == QLatin1StringView(engine_wire::methodStartProxy))
        pending->file = descriptor_passing::openForHandover(args.value(QStringLiteral("configPath")));
    pending->request = engine_wire::encode(engine_wire::Request{id, method, std::move(args)});
    pending_.emplace(id, pending);
    QTimer::singleShot(callTimeout_, this, [this, id] {
        _fail(id, QStringLiteral("The engine did not reply within %1 ms").arg(callTimeout_.count()),
              EngineChannelError::Reason::noReply);
    });

    switch (socket_->state()) {
    case QLocalSocket::ConnectedState:
        _send(*pending);
        break;
    case QLocalSocket::UnconnectedState:
        // A socket that is not there fails the call from inside connectToServer already.
        socket_->connectToServer(socketPath_);
        break;
    case QLocalSocket::ConnectingState:
    case QLocalSocket::ClosingState:
        // Sent once connected, or failed with everything else when the connection goes.
        break;
    }

    PendingCallAwaiter outcome{pending};
    co_await outcome;
    // `this` may be gone here: only `pending` is read.
    if (!pending->reply)
        throw EngineChannelError(pending->failureReason, pending->failure.toStdString());
    if (pending->reply->error)
        throw EngineChannelError(
            EngineChannelError::Reason::refused,
            QStringLiteral("The engine failed %1: %2").arg(method, *pending->reply->error).toStdString());
    co_return pending->reply->result;
}

void LocalSocketEngineChannel::_onConnected() {
    isConnected_ = true;
    for (auto& [id, pending] : pending_) {
        if (!pending->sent)
            _send(*pending);
    }
}

void LocalSocketEngineChannel::_send(PendingCall& pending) {
    pending.sent = true;
    // The descriptor must go with the request's own first byte, so nothing may wait in the socket's
    // buffer ahead of it.
    if (pending.file >= 0 && socket_->bytesToWrite() > 0)
        socket_->flush();
    if (pending.file >= 0 && socket_->bytesToWrite() == 0) {
        const qint64 sent = descriptor_passing::sendWithDescriptor(int(socket_->socketDescriptor()),
                                                                   pending.request, pending.file);
        pending.closeFile();
        if (sent >= 0) {
            if (sent < pending.request.size())
                socket_->write(pending.request.mid(sent));
            return;
        }
    }
    // Without the descriptor the engine refuses the start, and its reply says why.
    pending.closeFile();
    socket_->write(pending.request);
}

void LocalSocketEngineChannel::_onReadyRead() {
    buffer_.append(socket_->readAll());
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n');
        if (end < 0)
            break;
        if (end > engine_wire::maxLineBytes) {
            _dropConnection(QStringLiteral("The engine sent a reply line longer than the channel allows"),
                            EngineChannelError::Reason::unreadable);
            return;
        }
        const std::optional<engine_wire::Reply> reply =
            engine_wire::decodeReply(QByteArrayView(buffer_).first(end));
        buffer_.remove(0, end + 1);
        if (!reply) {
            _dropConnection(QStringLiteral("The engine sent a reply that cannot be read"),
                            EngineChannelError::Reason::unreadable);
            return;
        }
        // A reply to a call that has timed out already has nobody left to read it.
        const auto found = pending_.find(reply->id);
        if (found == pending_.end())
            continue;
        const std::shared_ptr<PendingCall> pending = found->second;
        pending_.erase(found);
        pending->reply = *reply;
        pending->finish();
    }
    if (buffer_.size() > engine_wire::maxLineBytes)
        _dropConnection(QStringLiteral("The engine sent a reply line longer than the channel allows"),
                        EngineChannelError::Reason::unreadable);
}

void LocalSocketEngineChannel::_onLost(const QString& why) {
    isConnected_ = false;
    buffer_.clear();
    _failAll(why, EngineChannelError::Reason::lost);
}

void LocalSocketEngineChannel::_dropConnection(const QString& why, EngineChannelError::Reason reason) {
    _failAll(why, reason);
    buffer_.clear();
    isConnected_ = false;
    if (socket_->state() != QLocalSocket::UnconnectedState)
        socket_->abort();
}

void LocalSocketEngineChannel::_failAll(const QString& why, EngineChannelError::Reason reason) {
    std::map<qint64, std::shared_ptr<PendingCall>> failed;
    failed.swap(pending_);
    for (auto& [id, pending] : failed) {
        pending->failure = why;
        pending->failureReason = reason;
        pending->finish();
    }
}

void LocalSocketEngineChannel::_fail(qint64 id, const QString& why, EngineChannelError::Reason reason) {
    const auto found = pending_.find(id);
    if (found == pending_.end())
        return;
    const std::shared_ptr<PendingCall> pending = found->second;
    pending_.erase(found);
    pending->failure = why;
    pending->failureReason = reason;
    pending->finish();
}
