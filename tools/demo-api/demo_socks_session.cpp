#include "demo_socks_session.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtEndian>

#include <utility>

namespace {
constexpr char kVersion = 0x05;
constexpr char kMethodLogin = 0x02;
constexpr char kNoAcceptableMethod = char(0xFF);
constexpr char kCommandConnect = 0x01;
constexpr char kReplySucceeded = 0x00;
constexpr char kReplyHostUnreachable = 0x04;
constexpr char kReplyCommandNotSupported = 0x07;
constexpr char kReplyAddressNotSupported = 0x08;
// A client that sends more than this before it is relaying is not speaking SOCKS5.
constexpr qsizetype kMaxHandshakeBytes = 1024;

QByteArray bytes(std::initializer_list<char> values) {
    return QByteArray(values.begin(), qsizetype(values.size()));
}
} // namespace

DemoSocksSession::DemoSocksSession(QTcpSocket* client, QString username, QString password, QObject* parent)
    : QObject(parent), _client(client), _username(std::move(username)), _password(std::move(password)) {
    client->setParent(this);
    connect(client, &QTcpSocket::readyRead, this, &DemoSocksSession::onClientData);
    connect(client, &QTcpSocket::disconnected, this, &DemoSocksSession::finish);
}

void DemoSocksSession::onClientData() {
    if (_stage == Stage::relaying) {
        if (_target)
            _target->write(_client->readAll());
        return;
    }
    _pending += _client->readAll();
    if (_pending.size() > kMaxHandshakeBytes)
        return finish();
    bool progressed = true;
    while (progressed && _client && _stage != Stage::relaying) {
        switch (_stage) {
        case Stage::greeting:
            progressed = takeGreeting();
            break;
        case Stage::login:
            progressed = takeLogin();
            break;
        case Stage::request:
            progressed = takeRequest();
            break;
        case Stage::relaying:
            progressed = false;
            break;
        }
    }
}

bool DemoSocksSession::takeGreeting() {
    if (_pending.size() < 2)
        return false;
    const int methodCount = quint8(_pending[1]);
    if (_pending.size() < 2 + methodCount)
        return false;
    const QByteArray methods = _pending.mid(2, methodCount);
    const bool versionOk = _pending[0] == kVersion;
    _pending.remove(0, 2 + methodCount);
    if (!versionOk || !methods.contains(kMethodLogin)) {
        _client->write(bytes({kVersion, kNoAcceptableMethod}));
        finish();
        return false;
    }
    _client->write(bytes({kVersion, kMethodLogin}));
    _stage = Stage::login;
    return true;
}

bool DemoSocksSession::takeLogin() {
    if (_pending.size() < 2)
        return false;
    const int userLength = quint8(_pending[1]);
    if (_pending.size() < 3 + userLength)
        return false;
    const int passwordLength = quint8(_pending[2 + userLength]);
    if (_pending.size() < 3 + userLength + passwordLength)
        return false;
    const bool versionOk = _pending[0] == 0x01;
    const QByteArray user = _pending.mid(2, userLength);
    const QByteArray password = _pending.mid(3 + userLength, passwordLength);
    _pending.remove(0, 3 + userLength + passwordLength);
    const bool accepted = versionOk && user == _username.toUtf8() && password == _password.toUtf8();
    _client->write(bytes({0x01, accepted ? char(0x00) : char(0x01)}));
    if (!accepted) {
        finish();
        return false;
    }
    _stage = Stage::request;
    return true;
}

bool DemoSocksSession::takeRequest() {
    if (_pending.size() < 5)
        return false;
    const char command = _pending[1];
    const char addressType = _pending[3];
    QString host;
    qsizetype addressEnd = 0;
    if (addressType == 0x01) {
        addressEnd = 4 + 4;
        if (_pending.size() < addressEnd + 2)
            return false;
        host = QHostAddress(qFromBigEndian<quint32>(_pending.constData() + 4)).toString();
    } else if (addressType == 0x03) {
        const int nameLength = quint8(_pending[4]);
        addressEnd = 5 + nameLength;
        if (_pending.size() < addressEnd + 2)
            return false;
        host = QString::fromUtf8(_pending.mid(5, nameLength));
    } else {
        refuse(kReplyAddressNotSupported);
        return false;
    }
    const quint16 port = qFromBigEndian<quint16>(_pending.constData() + addressEnd);
    _pending.remove(0, addressEnd + 2);
    if (command != kCommandConnect) {
        refuse(kReplyCommandNotSupported);
        return false;
    }
    startRelay(host, port);
    return false;
}

void DemoSocksSession::startRelay(const QString& host, quint16 port) {
    _target = new QTcpSocket(this);
    connect(_target, &QTcpSocket::connected, this, [this] {
        const QByteArray bound =
            bytes({kVersion, kReplySucceeded, 0x00, 0x01}) + QByteArray(4, '\0') + QByteArray(2, '\0');
        _client->write(bound);
        _stage = Stage::relaying;
        if (!_pending.isEmpty())
            _target->write(std::exchange(_pending, {}));
        connect(_target, &QTcpSocket::readyRead, this, [this] { _client->write(_target->readAll()); });
        connect(_target, &QTcpSocket::disconnected, this, &DemoSocksSession::finish);
    });
    connect(_target, &QTcpSocket::errorOccurred, this, [this] {
        if (_stage != Stage::relaying)
            refuse(kReplyHostUnreachable);
        else
            finish();
    });
    _target->connectToHost(host, port);
}

void DemoSocksSession::refuse(char replyCode) {
    if (_client)
        _client->write(bytes({kVersion, replyCode, 0x00, 0x01}) + QByteArray(6, '\0'));
    finish();
}

void DemoSocksSession::finish() {
    if (_client)
        _client->disconnectFromHost();
    if (_target)
        _target->disconnectFromHost();
    deleteLater();
}
