/*
 * Turns a parsed engine configuration into the settings the data plane runs on. The adapter's
 * address, its gateway and the line's address must parse as IPv4, otherwise an error text comes
 * back and no settings. A netmask, resolver or range that does not parse is passed over instead.
 * The rules are appended in the order in which they are to be tried.
 */
#include "forwarding_settings_conversion.h"

#include <bit>

namespace {

std::optional<dataplane::Ipv4Address> ipv4(const QString& text) {
    return dataplane::parseIpv4Address(text.toStdString());
}

} // namespace

ForwardingSettingsConversion forwardingSettingsFor(const EngineConfig& config) {
    forwarding::ForwardingSettings settings;
    const auto adapter = ipv4(config.tun.address);
    const auto portal = ipv4(config.tun.gateway);
    const auto line = ipv4(config.socks.address);
    if (!adapter || !portal)
        return {std::nullopt, QStringLiteral("the adapter's address and gateway must be IPv4 addresses")};
    if (!line)
        return {std::nullopt, QStringLiteral("the line's address must be an IPv4 address")};
    settings.adapterAddress = *adapter;
    settings.portalAddress = *portal;
    if (const auto netmask = ipv4(config.tun.netmask))
        settings.adapterPrefixLength = std::popcount(netmask->value);
    settings.mtu = config.tun.mtu;
    settings.socksServer = {*line, config.socks.port};
    settings.socksUsername = config.socks.username.toStdString();
    settings.socksPassword = config.socks.password.toStdString();
    settings.udpOverTcp = config.socks.udpOverTcp;

    // The first entry that parses as IPv4 wins, so an IPv6 resolver listed ahead of it is skipped.
    // With none, dnsServer keeps its default.
    for (const QString& server : config.dnsServers) {
        if (const auto address = ipv4(server)) {
            settings.dnsServer = dataplane::Endpoint{*address, 53};
            break;
        }
    }
    settings.fakeIpForAll = config.alwaysFakeIp == u"*";

    for (const QString& keyword : config.directKeywords) {
        dataplane::RouteRule rule;
        rule.kind = dataplane::RouteRule::Kind::DomainKeyword;
        rule.keyword = keyword.toStdString();
        rule.decision = dataplane::RouteDecision::Direct;
        settings.rules.push_back(rule);
    }
    for (const QString& range : config.directRanges) {
        const std::optional<dataplane::Ipv4Cidr> cidr = dataplane::parseIpv4Cidr(range.toStdString());
        if (!cidr)
            continue; // an IPv6 range
        dataplane::RouteRule rule;
        rule.kind = dataplane::RouteRule::Kind::IpCidr;
        rule.range = *cidr;
        rule.decision = dataplane::RouteDecision::Direct;
        settings.rules.push_back(rule);
    }
    // Pushed last because it applies to whatever no earlier rule claimed; ahead of the Direct
    // rules it would hide them.
    dataplane::RouteRule final;
    final.kind = dataplane::RouteRule::Kind::Final;
    final.decision = dataplane::RouteDecision::Socks;
    settings.rules.push_back(final);

    // DATAGRAM_BUFFER_SIZE counts KiB.
    settings.datagramBufferSize = std::size_t(config.datagramBufferSize) * 1024;
    return {settings, {}};
}
