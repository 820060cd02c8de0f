/*
 * Serves prepared answers over a real loopback socket. Bytes are gathered for each connection
 * until readHttpRequest finds a complete request, which is recorded and then answered at once or
 * kept in _held. Status and body are shared by all connections and stay in use until they are set
 * again.
 */
#include "canned_api_server.h"

#include "http_answer_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <utility>

CannedApiServer::CannedApiServer(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so all of them are taken.
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            _buffers.insert(socket, {});
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _onReadable(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                _buffers.remove(socket);
                socket->deleteLater();
            });
        }
    });
    answerData(QJsonValue::Undefined);
}

bool CannedApiServer::listen() {
    // No port is given, so the system picks a free one; baseUrl() is useful only after this has
    // succeeded.
    return _server.listen(QHostAddress::LocalHost);
}

QUrl CannedApiServer::baseUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/api").arg(_server.serverPort()));
}

void CannedApiServer::answerData(const QJsonValue& data) {
    QJsonObject envelope{{"code", 200}, {"msg", "success"}};
    if (!data.isUndefined())
        envelope.insert("data", data);
    answerBody(envelope);
}

void CannedApiServer::answerBody(const QJsonValue& body, int httpStatus) {
    // QJsonDocument takes only objects and arrays; a bare value goes through a one-element array.
    const QByteArray wrapped = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets: the value 5 becomes [5] and then 5 again.
    _body = wrapped.mid(1, wrapped.size() - 2);
    _httpStatus = httpStatus;
}

void CannedApiServer::_onReadable(QTcpSocket* socket) {
    auto buffer = _buffers.find(socket);
    if (buffer == _buffers.end())
        return;
    buffer->append(socket->readAll());
    const HttpRequestRead read = readHttpRequest(*buffer);
    if (read.status == HttpRequestRead::Status::needMore)
        return;
    // Without a buffer, later bytes on this socket are ignored above, so each connection gets one
    // answer.
    _buffers.erase(buffer);
    requests.append(read.request);
    if (_isHolding) {
        _held.append({socket, _httpStatus, _body});
        return;
    }
    http_answer_writer::writeWhole(socket, _httpStatus, _body);
}

void CannedApiServer::releaseHeldAnswers() {
    // The list is emptied before anything is written. A socket deleted in the meantime reads as
    // null and is skipped.
    for (const HeldAnswer& held : std::exchange(_held, {}))
        if (held.socket)
            http_answer_writer::writeWhole(held.socket, held.httpStatus, held.body);
}
