/*
 * Sends an echo by the first permitted mechanism, waits for its outcome and logs it. openSocket
 * tries the sockets, and echo turns to the ping command when none opens and the mechanism allows
 * it. The choice rests on opening alone: an exchange that fails is not repeated another way.
 */
#include "platform/linux/linux_icmp_echo.h"

#include "platform/linux/icmp_echo_socket.h"
#include "platform/linux/ping_command.h"
#include "utils/commons.h"

#include <memory>

namespace {

std::unique_ptr<IcmpEchoSocket> openSocket(LinuxIcmpEcho::Mechanism mechanism) {
    using Mechanism = LinuxIcmpEcho::Mechanism;
    // With any, a datagram socket that cannot be opened falls through to the raw one; a named
    // socket kind is tried alone.
    if (mechanism == Mechanism::any || mechanism == Mechanism::datagramSocket)
        if (auto socket = IcmpEchoSocket::open(IcmpEchoSocket::Kind::datagram))
            return socket;
    if (mechanism == Mechanism::any || mechanism == Mechanism::rawSocket)
        if (auto socket = IcmpEchoSocket::open(IcmpEchoSocket::Kind::raw))
            return socket;
    return nullptr;
}

} // namespace

LinuxIcmpEcho::LinuxIcmpEcho(Mechanism mechanism) : mechanism_(mechanism) {}

QCoro::Task<std::optional<int>> LinuxIcmpEcho::echo(IcmpEchoRequest request) {
    QString way;
    EchoOutcome outcome{std::nullopt, QStringLiteral("no way to send an ICMP echo is allowed")};
    if (std::unique_ptr<IcmpEchoSocket> socket = openSocket(mechanism_)) {
        way = socket->kind() == IcmpEchoSocket::Kind::datagram ? QStringLiteral("datagram socket")
                                                               : QStringLiteral("raw socket");
        // The socket lives in the coroutine frame, so it outlasts the exchange awaited here.
        auto exchanged = socket->exchange(request);
        outcome = co_await std::move(exchanged);
    } else if (mechanism_ == Mechanism::any || mechanism_ == Mechanism::pingCommand) {
        way = QStringLiteral("ping command");
        auto pinged = ping_command::echo(request);
        outcome = co_await std::move(pinged);
    } else {
        // Reached when a socket kind was named and did not open; outcome keeps its initial text
        // for the log.
        way = QStringLiteral("the chosen socket");
    }
    const QString result =
        outcome.roundTripMs ? QStringLiteral("%1 ms").arg(*outcome.roundTripMs) : QStringLiteral("no answer");
    commons::log.debug(QStringLiteral("Ping %1 by %2: %3 (%4)")
                           .arg(request.address.toString(), way, result, outcome.description));
    co_return outcome.roundTripMs;
}
