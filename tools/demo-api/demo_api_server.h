#pragma once

#include "demo_catalog.h"
#include "demo_mode.h"
#include "http_request_reader.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QUrl>

#include <optional>
#include <variant>

class QTcpSocket;

// A request the demo refused because the real API would not expect it.
struct DemoFault {
    DemoRequest request;
    QString reason;
};

// A strict local stand-in for the seller's API, on 127.0.0.1 only. It answers the client's five
// endpoints under "/api" with sample data, records every request, refuses (HTTP 400 with a "msg") and
// records anything it does not expect, and can be told to fail in the ways the client must survive.
//
// Besides the in-process methods, the same switches are reachable over HTTP for tests that run the
// client as a separate process:
//   POST /__demo/mode      {"path": "/ip/list", "mode": "http-500"}   (mode "normal" switches back)
//   POST /__demo/reset     forget records and modes
//   GET  /__demo/requests  {"requests": [...], "unexpected": [...]}
class DemoApiServer : public QObject {
    Q_OBJECT

public:
    static constexpr int kSlowAnswerMs = 12'000;
    // An oversized answer stops here even if the client keeps reading.
    static constexpr qint64 kOversizedCapBytes = 256LL * 1024 * 1024;

    explicit DemoApiServer(QObject* parent = nullptr);

    // Port 0 picks a free one. False (with errorString()) when the port is taken.
    bool listen(quint16 port = 0);
    QString errorString() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>/api"
    QUrl baseUrl() const;

    // `path` relative to the base, e.g. "/ip/list" or "/redirected/ip/list".
    void setMode(const QString& path, DemoMode mode);
    void reset();

    QList<DemoRequest> requests() const { return requests_; }
    QList<DemoFault> unexpectedRequests() const { return faults_; }
    // Body bytes the last oversized answer had sent when it ended.
    qint64 lastOversizedBodyBytes() const { return lastOversizedBodyBytes_; }

    const QList<DemoLine>& lines() const { return lines_; }
    QString sampleLinksText() const;

private:
    struct Answer {
        int httpStatus = 200;
        QJsonObject envelope;
    };

    void _onConnection();
    void _onReadable(QTcpSocket* socket);
    void _handle(QTcpSocket* socket, const DemoRequest& request);
    void _handleControl(QTcpSocket* socket, const DemoRequest& request);
    // The normal answer of an API endpoint, or why the request is unexpected.
    std::variant<Answer, QString> _route(const DemoRequest& request, const QString& endpoint,
                                         QTcpSocket* socket);
    std::optional<QString> _checkHeaders(const DemoRequest& request) const;
    void _refuse(QTcpSocket* socket, const DemoRequest& request, const QString& reason);
    void _answer(QTcpSocket* socket, const DemoRequest& request, const QString& relativePath, DemoMode mode,
                 const Answer& answer);

    QTcpServer server_;
    QList<DemoLine> lines_;
    QHash<QString, DemoMode> modes_;
    QList<DemoRequest> requests_;
    QList<DemoFault> faults_;
    // Start reports handed out and not yet stopped.
    QSet<QString> openReports_;
    qint64 lastOversizedBodyBytes_ = -1;
    QHash<QTcpSocket*, QByteArray> buffers_;
};
