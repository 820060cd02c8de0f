#include "socks5_login_check.h"

#include "marked_socket.h"
#include "next_emission.h"
#include "socks5_messages.h"

#include <QCoroAbstractSocket>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTcpSocket>

#include <sys/socket.h>

namespace {

namespace socks5 = dataplane::socks5;

constexpr char socksVersion = 0x05;
constexpr char loginVersion = 0x01;

std::chrono::milliseconds remaining(const QDeadlineTimer& deadline) {
    return std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
}

QString timedOut(std::chrono::milliseconds timeout) {
    return QStringLiteral("no answer within %1 ms").arg(timeout.count());
}

// Empty once connected, otherwise why not. A refused connection is reported as soon as it happens.
QCoro::Task<QString> connectWithin(QTcpSocket* socket, SocksSettings socks, QDeadlineTimer deadline,
                                   std::chrono::milliseconds timeout) {
    // Like every socket of the engine towards the line, the login carries the engine's mark: the routing
    // sends it around the adapter and the network lock lets only marked sockets reach the line. Bound
    // first, so that the mark is on the socket before it connects; without the right to mark (a test
    // without CAP_NET_ADMIN) it goes unmarked, which only the lock refuses.
    if (socket->bind(QHostAddress(QHostAddress::AnyIPv4), 0)) {
        const std::uint32_t mark = forwarding::kBypassMark;
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_MARK, &mark, sizeof mark);
    }
    socket->connectToHost(QHostAddress(socks.address), socks.port);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            co_return socket->errorString();
        if (deadline.hasExpired())
            co_return timedOut(timeout);
        co_await nextEmission(socket, &QAbstractSocket::stateChanged, remaining(deadline));
    }
    co_return QString();
}

// Waits until `count` bytes have arrived and takes them. Empty when the time ran out or the server
// closed the connection first. Everything that has arrived is taken before each wait: QCoro's wait
// returns at once while unread bytes are buffered, which would spin.
QCoro::Task<QByteArray> readExactly(QTcpSocket* socket, qint64 count, QDeadlineTimer deadline) {
    auto io = qCoro(socket);
    QByteArray data;
    while (true) {
        data += socket->read(count - data.size());
        if (data.size() == count)
            co_return data;
        if (deadline.hasExpired() || socket->state() != QAbstractSocket::ConnectedState)
            co_return QByteArray();
        auto wait = io.waitForReadyRead(remaining(deadline));
        co_await std::move(wait);
    }
}

QString silenceReason(const QTcpSocket& socket, std::chrono::milliseconds timeout) {
    if (socket.state() != QAbstractSocket::ConnectedState)
        return QStringLiteral("SOCKS5 server closed the connection during the login");
    return QStringLiteral("SOCKS5 server gave %1").arg(timedOut(timeout));
}

Socks5LoginResult refused(const QString& why) {
    return {false, why};
}

void send(QTcpSocket& socket, const dataplane::Bytes& bytes) {
    socket.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

} // namespace

QCoro::Task<Socks5LoginResult> checkSocks5Login(SocksSettings socks, std::chrono::milliseconds timeout) {
    const std::optional<dataplane::Bytes> login =
        socks5::buildPasswordRequest(socks.username.toStdString(), socks.password.toStdString());
    if (!login)
        co_return refused(QStringLiteral("SOCKS5 user name and password must be 1 to 255 bytes"));

    const QDeadlineTimer deadline(timeout);
    QTcpSocket socket;
    auto connecting = connectWithin(&socket, socks, deadline, timeout);
    if (const QString error = co_await std::move(connecting); !error.isEmpty())
        co_return refused(QStringLiteral("SOCKS5 server unreachable: %1").arg(error));

    send(socket, socks5::buildGreeting(true));
    auto readingChoice = readExactly(&socket, 2, deadline);
    const QByteArray choice = co_await std::move(readingChoice);
    if (choice.isEmpty())
        co_return refused(silenceReason(socket, timeout));
    if (choice[0] != socksVersion)
        co_return refused(QStringLiteral("the line does not speak SOCKS5"));
    if (quint8(choice[1]) == socks5::method::noneAcceptable)
        co_return refused(QStringLiteral("SOCKS5 server refuses username/password authentication"));
    if (quint8(choice[1]) != socks5::method::usernamePassword)
        co_return refused(QStringLiteral("SOCKS5 server chose a method that was not offered"));

    send(socket, *login);
    auto readingStatus = readExactly(&socket, 2, deadline);
    const QByteArray status = co_await std::move(readingStatus);
    if (status.isEmpty())
        co_return refused(silenceReason(socket, timeout));
    // RFC 1929 answers with version 1; some servers repeat the SOCKS version instead.
    if (status[0] != loginVersion && status[0] != socksVersion)
        co_return refused(QStringLiteral("SOCKS5 server answered the login in an unknown form"));
    if (status[1] != 0x00)
        co_return refused(QStringLiteral("SOCKS5 authentication failed"));
    socket.disconnectFromHost();
    co_return Socks5LoginResult{true, {}};
}
