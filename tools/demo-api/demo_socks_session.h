#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpSocket;

// One client of the demo SOCKS5 line: greeting, username/password login (RFC 1928, RFC 1929), then a
// CONNECT relayed to its target. Anything else is refused with the matching reply and the connection
// closed. Deletes itself when either side closes.
class DemoSocksSession : public QObject {
    Q_OBJECT

public:
    DemoSocksSession(QTcpSocket* client, QString username, QString password, QObject* parent = nullptr);

private:
    enum class Stage { greeting, login, request, relaying };

    void onClientData();
    // Each consumes a complete message from pending_, or returns false to wait for more bytes.
    bool takeGreeting();
    bool takeLogin();
    bool takeRequest();
    void startRelay(const QString& host, quint16 port);
    void refuse(char replyCode);
    void finish();

    QPointer<QTcpSocket> client_;
    QPointer<QTcpSocket> target_;
    QString username_;
    QString password_;
    QByteArray pending_;
    Stage stage_ = Stage::greeting;
};
