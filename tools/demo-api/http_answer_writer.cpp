/*
 * Builds HTTP response heads and sends bodies whole, halved, byte by byte or in a long stream. The
 * slow and endless writers return before their answer is finished; their progress lives in shared
 * counters held by callbacks bound to the socket, so it ends with the socket. Closing goes through
 * disconnectFromHost(), which lets queued bytes drain first.
 */
#include "http_answer_writer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace http_answer_writer {
namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

QByteArray head(int status, std::optional<qint64> contentLength, const ExtraHeaders& extra) {
    QByteArray text = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    text += "Content-Type: application/json; charset=utf-8\r\n";
    if (contentLength)
        text += "Content-Length: " + QByteArray::number(*contentLength) + "\r\n";
    for (const auto& [name, value] : extra)
        text += name + ": " + value + "\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

void writeWhole(QTcpSocket* socket, int status, const QByteArray& body, const ExtraHeaders& extra) {
    socket->write(head(status, body.size(), extra) + body);
    socket->disconnectFromHost();
}

void writeTruncated(QTcpSocket* socket, const QByteArray& body) {
    // An 11-byte body is announced as 11 bytes, but only 11 / 2 = 5 are sent.
    socket->write(head(200, body.size()) + body.left(body.size() / 2));
    socket->disconnectFromHost();
}

void writeTrickle(QTcpSocket* socket, const QByteArray& body) {
    socket->write(head(200, body.size()));
    // As a child of the socket, the timer is deleted along with it.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qsizetype>(0);
    QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, body, sent] {
        // The close comes one tick after the last byte: a 3-byte body goes out at seconds 1, 2 and
        // 3, and the connection closes at second 4.
        if (*sent >= body.size()) {
            timer->stop();
            socket->disconnectFromHost();
            return;
        }
        socket->write(body.mid((*sent)++, 1));
    });
    timer->start(1000);
}

void writeEndless(QTcpSocket* socket, qint64 capBytes, std::function<void(qint64)> onEnded) {
    constexpr qint64 kChunkBytes = 64 * 1024;
    constexpr qint64 kQueuedBytes = 256 * 1024;
    const QByteArray opening = R"({"code":200,"msg":"success","data":{"padding":")";
    const QByteArray chunk(kChunkBytes, 'x');
    auto sent = std::make_shared<qint64>(0);
    auto ended = std::make_shared<bool>(false);

    // An error is often followed by disconnected, and the cap path closes the socket itself, so
    // the flag keeps onEnded to a single call.
    const auto end = [sent, ended, onEnded] {
        if (*ended)
            return;
        *ended = true;
        onEnded(*sent);
    };
    const auto refill = [socket, chunk, sent, capBytes, end] {
        // Keeps less than 256 KiB plus one chunk queued, so a slow peer does not make memory grow.
        // The state check stops refilling while a closing socket drains.
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kQueuedBytes) {
            // The cap is checked before each chunk, so the total can pass it by less than one
            // chunk. With a cap of 100000, the count goes from 47 to 65583 to 131119 and then
            // ends.
            if (*sent >= capBytes) {
                end();
                socket->disconnectFromHost();
                return;
            }
            socket->write(chunk);
            *sent += chunk.size();
        }
    };
    // Each time the socket passes bytes on, the queue is topped up again, so the peer's pace sets
    // the speed.
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, refill);
    QObject::connect(socket, &QTcpSocket::disconnected, socket, end);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, end);
    socket->write(head(200, std::nullopt) + opening);
    *sent += opening.size();
    refill();
}

} // namespace http_answer_writer
