#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <functional>
#include <optional>

class QTcpSocket;

// Answers written straight to the socket, so that an answer can also be cut off, slowed down or
// made endless. Every answer closes the connection when it is done.
namespace http_answer_writer {

using ExtraHeaders = QList<QPair<QByteArray, QByteArray>>;

// The status line and headers; without a length the body runs until the connection closes.
QByteArray head(int status, std::optional<qint64> contentLength, const ExtraHeaders& extra = {});

void writeWhole(QTcpSocket* socket, int status, const QByteArray& body, const ExtraHeaders& extra = {});
// Announces the whole body, sends its first half and closes.
void writeTruncated(QTcpSocket* socket, const QByteArray& body);
// Announces the whole body and sends one byte a second until done or until the peer leaves.
void writeTrickle(QTcpSocket* socket, const QByteArray& body);
// Sends a JSON-looking body without end as fast as the peer takes it, up to `capBytes`; tells
// `onEnded` how many body bytes went out when the peer leaves or the cap is reached.
void writeEndless(QTcpSocket* socket, qint64 capBytes, std::function<void(qint64 bodyBytes)> onEnded);

} // namespace http_answer_writer
