/*
 * Walks one client through the SOCKS5 handshake, then copies bytes both ways between it and the
 * target. Handshake input collects in pending_, and stage_ picks the method that parses it; an
 * accepted greeting or login moves the stage on. The request step opens the target socket, and the
 * stage becomes relaying only once that socket has connected. Refusals, errors and closes on
 * either side end in finish(), which closes both sockets and schedules the session's deletion.
 */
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

// Takes the length from the list, so zero bytes inside a reply are kept; building it from a C
// string would stop at the first one.
QByteArray bytes(std::initializer_list<char> values) {
    return QByteArray(values.begin(), qsizetype(values.size()));
}
} // namespace

DemoSocksSession::DemoSocksSession(QTcpSocket* client, QString username, QString password, QObject* parent)
    : QObject(parent), client_(client), username_(std::move(username)), password_(std::move(password)) {
    // The session owns the socket from here on, so deleting the session deletes the socket too.
    client->setParent(this);
    connect(client, &QTcpSocket::readyRead, this, &DemoSocksSession::onClientData);
    connect(client, &QTcpSocket::disconnected, this, &DemoSocksSession::finish);
}

void DemoSocksSession::onClientData() {
    if (stage_ == Stage::relaying) {
        if (target_)
            target_->write(client_->readAll());
        return;
    }
    pending_ += client_->readAll();
    // A single valid message fits well below the limit: the longest login takes 3 + 255 + 255 =
    // 513 bytes.
    if (pending_.size() > kMaxHandshakeBytes)
        return finish();
    bool progressed = true;
    // One read may hold several messages, so parsing goes on until a step lacks bytes, ends the
    // session or hands over to the relay.
    while (progressed && client_ && stage_ != Stage::relaying) {
        switch (stage_) {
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
    if (pending_.size() < 2)
        return false;
    // The cast matters where char is signed: a count of 200 would otherwise turn negative. The
    // bytes 05 01 02 give a count of 1 and a complete greeting of 3 bytes.
    const int methodCount = quint8(pending_[1]);
    if (pending_.size() < 2 + methodCount)
        return false;
    const QByteArray methods = pending_.mid(2, methodCount);
    const bool versionOk = pending_[0] == kVersion;
    pending_.remove(0, 2 + methodCount);
    if (!versionOk || !methods.contains(kMethodLogin)) {
        client_->write(bytes({kVersion, kNoAcceptableMethod}));
        finish();
        return false;
    }
    client_->write(bytes({kVersion, kMethodLogin}));
    stage_ = Stage::login;
    return true;
}

// The message is version, user length, user, password length, password. For "bob" and "pass" the
// second length sits at index 2 + 3 = 5 and the whole message takes 3 + 3 + 4 = 10 bytes. Each
// size check must come before the read that depends on it.
bool DemoSocksSession::takeLogin() {
    if (pending_.size() < 2)
        return false;
    const int userLength = quint8(pending_[1]);
    if (pending_.size() < 3 + userLength)
        return false;
    const int passwordLength = quint8(pending_[2 + userLength]);
    if (pending_.size() < 3 + userLength + passwordLength)
        return false;
    // The login message has its own version number, 1, separate from the 5 of the other messages.
    const bool versionOk = pending_[0] == 0x01;
    const QByteArray user = pending_.mid(2, userLength);
    const QByteArray password = pending_.mid(3 + userLength, passwordLength);
    pending_.remove(0, 3 + userLength + passwordLength);
    const bool accepted = versionOk && user == username_.toUtf8() && password == password_.toUtf8();
    client_->write(bytes({0x01, accepted ? char(0x00) : char(0x01)}));
    if (!accepted) {
        finish();
        return false;
    }
    stage_ = Stage::request;
    return true;
}

bool DemoSocksSession::takeRequest() {
    // Five bytes reach up to the first address byte, which for a host name is its length.
    if (pending_.size() < 5)
        return false;
    const char command = pending_[1];
    const char addressType = pending_[3];
    QString host;
    qsizetype addressEnd = 0;
    if (addressType == 0x01) {
        addressEnd = 4 + 4;
        if (pending_.size() < addressEnd + 2)
            return false;
        host = QHostAddress(qFromBigEndian<quint32>(pending_.constData() + 4)).toString();
    } else if (addressType == 0x03) {
        const int nameLength = quint8(pending_[4]);
        // A 9-byte name ends at 5 + 9 = 14, and the two port bytes make the request 16 bytes long.
        addressEnd = 5 + nameLength;
        if (pending_.size() < addressEnd + 2)
            return false;
        host = QString::fromUtf8(pending_.mid(5, nameLength));
    } else {
        refuse(kReplyAddressNotSupported);
        return false;
    }
    const quint16 port = qFromBigEndian<quint16>(pending_.constData() + addressEnd);
    pending_.remove(0, addressEnd + 2);
    if (command != kCommandConnect) {
        refuse(kReplyCommandNotSupported);
        return false;
    }
    startRelay(host, port);
    // False stops the parsing loop: the stage stays at request until the target has connected.
    return false;
}

void DemoSocksSession::startRelay(const QString& host, quint16 port) {
    target_ = new QTcpSocket(this);
    connect(target_, &QTcpSocket::connected, this, [this] {
        const QByteArray bound =
            bytes({kVersion, kReplySucceeded, 0x00, 0x01}) + QByteArray(4, '\0') + QByteArray(2, '\0');
        // The success reply has to reach the client ahead of any target data, so the target's
        // readyRead is connected only after this write. The bound address and port are reported as
        // zeros.
        client_->write(bound);
        stage_ = Stage::relaying;
        // Bytes that arrived behind the request belong to the target and go out before anything
        // read later.
        if (!pending_.isEmpty())
            target_->write(std::exchange(pending_, {}));
        connect(target_, &QTcpSocket::readyRead, this, [this] { client_->write(target_->readAll()); });
        connect(target_, &QTcpSocket::disconnected, this, &DemoSocksSession::finish);
    });
    // Before relaying the client still expects a SOCKS reply; afterwards a reply would be mixed
    // into the relayed data, so the session just closes.
    connect(target_, &QTcpSocket::errorOccurred, this, [this] {
        if (stage_ != Stage::relaying)
            refuse(kReplyHostUnreachable);
        else
            finish();
    });
    target_->connectToHost(host, port);
}

void DemoSocksSession::refuse(char replyCode) {
    if (client_)
        client_->write(bytes({kVersion, replyCode, 0x00, 0x01}) + QByteArray(6, '\0'));
    finish();
}

// Can run more than once, since closing a socket emits disconnected, which leads back here;
// repeated deleteLater() calls delete only once. The deferred deletion also lets callers further
// up the stack return while the object still exists. disconnectFromHost() sends queued bytes
// first, so a refusal written just before still goes out.
void DemoSocksSession::finish() {
    if (client_)
        client_->disconnectFromHost();
    if (target_)
        target_->disconnectFromHost();
    deleteLater();
}
