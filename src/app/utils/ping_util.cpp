#include "utils/ping_util.h"

#include "binding/registry.h"
#include "platform/icmp_echo.h"
#include "utils/commons.h"

#include <QHostAddress>
#include <QStringList>

namespace {

// Only a plain dotted quad of decimal numbers is an address here. Host names would need a resolver
// the probe has no time budget for, and the shorthand forms ("1.2.3", "0x7f.1", "010.0.0.1") mean
// different addresses to different readers.
std::optional<QHostAddress> literalIpv4(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.startsWith(u'0')))
            return std::nullopt;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        const uint value = part.toUInt();
        if (value > 255)
            return std::nullopt;
        address = address << 8 | value;
    }
    return QHostAddress(address);
}

} // namespace

PingUtil::PingUtil(IcmpEcho& echo, QObject* parent) : QObject(parent), echo_(echo) {}

PingUtil* PingUtil::to() {
    return Registry::global().find<PingUtil>();
}

QCoro::Task<std::optional<int>> PingUtil::tcpPing(QString ip) {
    const std::optional<QHostAddress> address = literalIpv4(ip);
    if (!address) {
        commons::log.debug(QStringLiteral("Ping %1: no answer (not an IPv4 address)").arg(ip));
        co_return std::nullopt;
    }
    auto echoed = echo_.echo(IcmpEchoRequest{*address});
    co_return co_await std::move(echoed);
}
