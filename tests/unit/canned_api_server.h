#pragma once

#include "http_request_reader.h"

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A loopback API that answers every request with the body it was last given, to put an exact answer
// in front of a service. It records what it received.
class CannedApiServer : public QObject {
    Q_OBJECT

public:
    explicit CannedApiServer(QObject* parent = nullptr);

    bool listen();
    // "http://127.0.0.1:<port>/api"
    QUrl baseUrl() const;

    // The envelope {"code": 200, "msg": "success", "data": data}; Undefined leaves "data" out.
    void answerData(const QJsonValue& data);
    // Any JSON body with any HTTP status.
    void answerBody(const QJsonValue& body, int httpStatus = 200);
    // While on, requests are recorded but not answered, as by an API that answers late; each keeps the
    // answer that was set when it arrived.
    void holdAnswers(bool hold) { _isHolding = hold; }
    // Answers the held requests, oldest first.
    void releaseHeldAnswers();

    QList<DemoRequest> requests;

private:
    void _onReadable(QTcpSocket* socket);

    QTcpServer _server;
    QHash<QTcpSocket*, QByteArray> _buffers;
    QByteArray _body;
    int _httpStatus = 200;
    bool _isHolding = false;
    struct HeldAnswer {
        QPointer<QTcpSocket> socket;
        int httpStatus;
        QByteArray body;
    };
    QList<HeldAnswer> _held;
};
