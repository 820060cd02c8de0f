/*
 * Plays the engine's side of the channel on a local socket, one request per line. Bytes gather in
 * a buffer per client until a line is complete; the request is then recorded, given a scripted or
 * usual answer, applied to the pretend tunnel and lock, announced through called(), and answered
 * at once or after a delay. A socket is in use as long as it is in _clients, so code that may run
 * after a disconnect checks that list first.
 */
#include "fake_engine.h"

#include "engine_wire.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

FakeEngine::FakeEngine(QObject* parent) : QObject(parent) {
    connect(&_server, &QLocalServer::newConnection, this, &FakeEngine::_onConnection);
}

// Clients are dropped while the members still exist, because the disconnected handlers touch
// _clients and _buffers.
FakeEngine::~FakeEngine() {
    dropConnections();
}

bool FakeEngine::listen() {
    return _folder.isValid() && _server.listen(socketPath());
}

QString FakeEngine::socketPath() const {
    return _folder.filePath(QStringLiteral("engine.sock"));
}

// Closing the server refuses new connections only; clients already connected stay until
// dropConnections().
void FakeEngine::stopListening() {
    _server.close();
    QFile::remove(socketPath());
}

// _clients is emptied first, so pending delayed answers find their socket gone. Disconnecting the
// signals before abort() keeps the disconnected handler from running as well, and deleteLater()
// allows a call from within a socket's own signal.
void FakeEngine::dropConnections() {
    const QList<QLocalSocket*> clients = std::exchange(_clients, {});
    for (QLocalSocket* socket : clients) {
        _buffers.remove(socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void FakeEngine::script(const QString& method, QList<Answer> answers) {
    _scripts[method].append(std::move(answers));
}

QList<FakeEngine::Call> FakeEngine::callsOf(const QString& method) const {
    QList<Call> found;
    for (const Call& call : _calls)
        if (call.method == method)
            found.append(call);
    return found;
}

QStringList FakeEngine::methods() const {
    QStringList names;
    for (const Call& call : _calls)
        names.append(call.method);
    return names;
}

void FakeEngine::_onConnection() {
    while (QLocalSocket* socket = _server.nextPendingConnection()) {
        _clients.append(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _onReadable(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            _clients.removeAll(socket);
            _buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeEngine::_onReadable(QLocalSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer.append(socket->readAll());
    qsizetype end;
    // One read may hold several requests or part of one. With "abc\nde" in the buffer, end is 3:
    // "abc" is decoded, four bytes are removed and "de" waits for the next read.
    while ((end = buffer.indexOf('\n')) >= 0) {
        const std::optional<engine_wire::Request> request = engine_wire::decodeRequest(buffer.first(end));
        buffer.remove(0, end + 1);
        if (!request) {
            qWarning() << "FakeEngine: unreadable request";
            // abort() can run the disconnected handler, which removes the entry buffer refers to,
            // so nothing may touch buffer after it.
            socket->abort();
            return;
        }
        Call call{request->method, request->args, std::nullopt, std::nullopt};
        if (request->method == QLatin1String(engine_wire::methodStartProxy)) {
            const QString path = request->args.value(QStringLiteral("configPath"));
            QFile config(path);
            struct stat status {};
            // Both fields stay empty unless the file can be opened and its status read. The mask
            // drops the file type: 0100600 becomes 0600.
            if (config.open(QIODevice::ReadOnly) &&
                ::stat(QFile::encodeName(path).constData(), &status) == 0) {
                call.config = config.readAll();
                call.configMode = int(status.st_mode & 07777);
            }
        }
        // Recorded before the answer is chosen, so calls met with silence, garbage or a hang-up
        // count too.
        _calls.append(call);

        QList<Answer>& scripted = _scripts[request->method];
        const Answer answer = scripted.isEmpty() ? _usualAnswer(request->method) : scripted.takeFirst();
        // Only a reply changes the pretend state, and it does so now, even when the reply itself
        // is delayed.
        if (answer.kind == Answer::Kind::reply) {
            if (request->method == QLatin1String(engine_wire::methodStartProxy)) {
                // The lock is taken (or dropped) by the start itself, whether the tunnel comes up or not.
                if (call.config)
                    _networkLocked = call.config->contains("\nnetwork-lock = true\n");
                if (answer.result == QJsonValue(QStringLiteral("OK")))
                    _tunnelUp = true;
            }
            if (request->method == QLatin1String(engine_wire::methodStopProxy)) {
                _tunnelUp = false;
                _networkLocked = false;
            }
        }
        // The answer is already picked, so a directly connected slot that calls setTunnelUp()
        // affects later replies, not this one.
        emit called(request->method);
        if (answer.delayMs > 0) {
            QTimer::singleShot(answer.delayMs, this,
                               [this, socket = QPointer<QLocalSocket>(socket), id = request->id,
                                method = request->method, answer] {
                                   // The pointer is null once the socket is deleted; the list
                                   // check covers one that is dropped but still awaiting deletion.
                                   if (socket && _clients.contains(socket))
                                       _answer(socket, id, method, answer);
                               });
        } else {
            _answer(socket, request->id, request->method, answer);
        }
        // A slot or a hang-up may have removed the socket and its buffer, and the loop would then
        // read a dangling reference.
        if (!_clients.contains(socket))
            return;
    }
}

void FakeEngine::_answer(QLocalSocket* socket, qint64 id, const QString& method, const Answer& answer) {
    Q_UNUSED(method)
    switch (answer.kind) {
    case Answer::Kind::reply:
        socket->write(engine_wire::encode(engine_wire::Reply{id, answer.result, std::nullopt}));
        break;
    case Answer::Kind::error:
        socket->write(engine_wire::encode(engine_wire::Reply{id, QJsonValue(), answer.error}));
        break;
    case Answer::Kind::silence:
        break;
    // The JSON is cut short but the line is ended, so the client receives a whole line it cannot
    // parse.
    case Answer::Kind::garbage:
        socket->write("{\"id\": " + QByteArray::number(id) + ", \"result\": \n");
        break;
    case Answer::Kind::hangUp:
        _clients.removeAll(socket);
        _buffers.remove(socket);
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        break;
    }
}

// Methods without a case here get a null result.
FakeEngine::Answer FakeEngine::_usualAnswer(const QString& method) const {
    if (method == QLatin1String(engine_wire::methodLoadLibrary))
        return Answer::of(true);
    if (method == QLatin1String(engine_wire::methodStartProxy))
        return Answer::of(QStringLiteral("OK"));
    if (method == QLatin1String(engine_wire::methodIsRunning))
        return Answer::of(_tunnelUp);
    if (method == QLatin1String(engine_wire::methodIsNetworkLocked))
        return Answer::of(_networkLocked);
    return Answer::of(QJsonValue::Null);
}
