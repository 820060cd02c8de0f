/*
 * Checks whether the IPv4 range planned for an adapter shares addresses with the networks the
 * machine already has, going by ip's JSON listings. findLocalNetworkCollision runs ip for the
 * interface addresses and then for the main table's routes, and hands both to collisionIn, which
 * compares entry by entry and stops at the first overlap. A non-empty result is either that
 * collision or the reason the check could not be made, so a caller that only tests for emptiness
 * also stops on a failed listing.
 */
#include "local_network_collision.h"

#include "route_rules.h"
#include "system_command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <bit>

namespace routing {

namespace {

std::optional<dataplane::Ipv4Cidr> rangeOf(const QString& address, int prefixLength) {
    return dataplane::parseIpv4Cidr(QStringLiteral("%1/%2").arg(address).arg(prefixLength).toStdString());
}

// ip prints a host route without a prefix length.
std::optional<dataplane::Ipv4Cidr> rangeOf(const QString& destination) {
    if (destination.contains(u'/'))
        return dataplane::parseIpv4Cidr(destination.toStdString());
    return rangeOf(destination, 32);
}

bool overlap(const dataplane::Ipv4Cidr& a, const dataplane::Ipv4Cidr& b) {
    return a.prefixLength <= b.prefixLength ? a.contains(b.network) : b.contains(a.network);
}

QString describe(const dataplane::Ipv4Cidr& range) {
    return QStringLiteral("%1/%2")
        .arg(QString::fromStdString(dataplane::formatAddress(range.network)))
        .arg(range.prefixLength);
}

// The collision on listings as `ip -j -4 address show` and `ip -j -4 route show table main` print them.
QString collisionIn(const QString& address, const QString& netmask, const QJsonArray& addresses,
                    const QJsonArray& routes, const QString& ignoredInterface) {
    const std::optional<dataplane::Ipv4Address> mask = dataplane::parseIpv4Address(netmask.toStdString());
    const std::optional<dataplane::Ipv4Cidr> adapter =
        mask ? rangeOf(address, std::popcount(mask->value)) : std::nullopt;
    if (!adapter)
        return QStringLiteral("the adapter's address %1/%2 is not usable").arg(address, netmask);
    const QString refusal = QStringLiteral("The adapter's network %1 overlaps the local network %2 (%3); "
                                           "the tunnel needs an address range that this computer does not "
                                           "use yet");

    for (const QJsonValue& link : addresses) {
        const QJsonObject object = link.toObject();
        const QString interfaceName = object.value(QLatin1StringView("ifname")).toString();
        // An empty ignoredInterface excludes nothing. Without that test, an entry that names no
        // interface would compare equal to it and be skipped.
        if (!ignoredInterface.isEmpty() && interfaceName == ignoredInterface)
            continue;
        for (const QJsonValue& entry : object.value(QLatin1StringView("addr_info")).toArray()) {
            const QJsonObject info = entry.toObject();
            if (info.value(QLatin1StringView("family")).toString() != u"inet")
                continue;
            const QString local = info.value(QLatin1StringView("local")).toString();
            // An entry without a prefix length counts as a single address, /32. One that does not
            // parse gives no range and is passed over.
            const std::optional<dataplane::Ipv4Cidr> range =
                rangeOf(local, info.value(QLatin1StringView("prefixlen")).toInt(32));
            if (range && overlap(*adapter, *range))
                return refusal.arg(describe(*adapter), describe(*range),
                                   QStringLiteral("address %1 on %2").arg(local, interfaceName));
        }
    }
    for (const QJsonValue& entry : routes) {
        const QJsonObject route = entry.toObject();
        const QString destination = route.value(QLatin1StringView("dst")).toString();
        if (destination == u"default")
            continue;
        const std::optional<dataplane::Ipv4Cidr> range = rangeOf(destination);
        if (!range || range->prefixLength == 0 || !overlap(*adapter, *range))
            continue;
        const QString device = route.value(QLatin1StringView("dev")).toString();
        if (!ignoredInterface.isEmpty() && device == ignoredInterface)
            continue;
        // A route need not have a device (a blackhole route has none). It still counts as a
        // collision, and the message then leaves the device out.
        return refusal.arg(describe(*adapter), describe(*range),
                           device.isEmpty() ? QStringLiteral("a route")
                                            : QStringLiteral("a route on %1").arg(device));
    }
    return {};
}

} // namespace

QString findLocalNetworkCollision(const QString& address, const QString& netmask,
                                  const QString& ignoredInterface) {
    const CommandResult addresses =
        runSystemCommand(SystemProgram::Ip, {QStringLiteral("-j"), QStringLiteral("-4"),
                                             QStringLiteral("address"), QStringLiteral("show")});
    if (!addresses.ok)
        return QStringLiteral("cannot list the local networks: %1").arg(addresses.error);
    const CommandResult routes = runSystemCommand(
        SystemProgram::Ip, {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("route"),
                            QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("main")});
    if (!routes.ok)
        return QStringLiteral("cannot list the local networks: %1").arg(routes.error);
    return collisionIn(address, netmask, QJsonDocument::fromJson(addresses.output.toUtf8()).array(),
                       QJsonDocument::fromJson(routes.output.toUtf8()).array(), ignoredInterface);
}

} // namespace routing
