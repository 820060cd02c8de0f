/*
 * Builds the text of the lock's nft table from the permits, without running nft. Adapter names and
 * line addresses are checked and sorted into five named sets; the first bad one ends the work with
 * an error and an empty text, so no partial table is returned. Three chains with a drop policy
 * (output, forward, input) then look the sets up. Within a chain the first matching verdict
 * decides, so the order in which the pieces are appended is part of their meaning.
 */
#include "lock_ruleset.h"

#include "interface_name.h"
#include "marked_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace netlock {

namespace {

enum class Family { None, V4, V6 };

// inet_pton takes only a complete address literal, so a host name, a range with a slash or a
// comma-separated list gives None and stays out of the script.
Family familyOf(const QString& address) {
    const QByteArray text = address.toLatin1();
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return Family::V4;
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return Family::V6;
    return Family::None;
}

// An empty list leaves the whole clause out: the set is then declared without elements, and the
// rules that look it up match nothing.
QString elements(const QStringList& items) {
    if (items.isEmpty())
        return {};
    return QStringLiteral(" elements = { %1 };").arg(items.join(QStringLiteral(", ")));
}

// The ranges that stay reachable with allow-lan: RFC 1918, link-local, multicast and broadcast, and
// IPv6 unique local, link-local and multicast.
constexpr char lan4[] = "10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, 224.0.0.0/4, "
                        "255.255.255.255";
constexpr char lan6[] = "fc00::/7, fe80::/10, ff00::/8";

} // namespace

// Empty permits are valid and give the strictest table: the five sets are empty, so neither an
// adapter nor a line is let through, while loopback, DHCP and neighbour discovery still pass.
LockScript lockScript(bool allowLan, const LockPermits& permits) {
    QStringList adapters;
    for (const QString& name : permits.adapters) {
        // The name goes between quotes in the script, so one that could end the quotes early has
        // to be stopped here.
        if (!isPlainInterfaceName(name))
            return {{}, QStringLiteral("the adapter's name %1 cannot go into the lock").arg(name)};
        const QString quoted = QStringLiteral("\"%1\"").arg(name);
        if (!adapters.contains(quoted))
            adapters.append(quoted);
    }
    QStringList tcp4, tcp6, udp4, udp6;
    for (const LinePermit& line : permits.lines) {
        const Family family = familyOf(line.address);
        if (family == Family::None || line.tcpPort == 0)
            return {{},
                    QStringLiteral("the line %1 port %2 cannot go into the lock")
                        .arg(line.address)
                        .arg(line.tcpPort)};
        // An nft set holds one address type, so each family needs its own pair of lists.
        QStringList& tcp = family == Family::V4 ? tcp4 : tcp6;
        QStringList& udp = family == Family::V4 ? udp4 : udp6;
        // Address, protocol, port: the same order as in the type of line4 and line6 and in the
        // rules that look them up. All three must change together.
        const QString element = QStringLiteral("%1 . tcp . %2").arg(line.address).arg(line.tcpPort);
        if (!tcp.contains(element))
            tcp.append(element);
        // UDP is permitted by address alone, so two lines on one address with ports 1080 and 1081
        // give two TCP elements but one relay element.
        if (!udp.contains(line.address))
            udp.append(line.address);
    }
    const QString table = QStringLiteral("%1 %2").arg(kLockTableFamily, kLockTable);
    // The last argument is the base; a mark of 255 would come out as 0xff. In base 10 the digits
    // after 0x would name another mark.
    const QString mark = QStringLiteral("0x%1").arg(forwarding::kBypassMark, 0, 16);
    // In an inet table icmpx picks the ICMP or ICMPv6 form to suit the packet, so one phrase
    // serves both families.
    const QString reject = QStringLiteral("reject with icmpx type admin-prohibited");
    QString text;
    // The empty declaration makes the table exist, so that the delete never fails; the three lines are
    // one commit, so the old table is replaced with no moment in between.
    text += QStringLiteral("table %1\ndelete table %1\ntable %1 {\n").arg(table);
    text += QStringLiteral("  set adapters { type ifname;%1 }\n").arg(elements(adapters));
    text +=
        QStringLiteral("  set line4 { type ipv4_addr . inet_proto . inet_service;%1 }\n").arg(elements(tcp4));
    text +=
        QStringLiteral("  set line6 { type ipv6_addr . inet_proto . inet_service;%1 }\n").arg(elements(tcp6));
    // The relay sets hold no port, because a SOCKS5 server names its relay's port only in the
    // reply to UDP ASSOCIATE.
    text += QStringLiteral("  set relay4 { type ipv4_addr;%1 }\n").arg(elements(udp4));
    text += QStringLiteral("  set relay6 { type ipv6_addr;%1 }\n").arg(elements(udp6));

    // What leaves: the permits in order, then the refusal of DNS, then the LAN, then nothing.
    text +=
        QStringLiteral("  chain output {\n"
                       "    type filter hook output priority filter; policy drop;\n"
                       "    oifname \"lo\" accept\n"
                       "    oifname @adapters accept\n"
                       "    meta mark %1 ip daddr . meta l4proto . tcp dport @line4 accept\n"
                       "    meta mark %1 ip6 daddr . meta l4proto . tcp dport @line6 accept\n"
                       "    meta mark %1 meta l4proto udp ip daddr @relay4 accept\n"
                       "    meta mark %1 meta l4proto udp ip6 daddr @relay6 accept\n"
                       // The latency test's echo requests, relayed by the engine while connected.
                       "    meta mark %1 icmp type echo-request accept\n"
                       "    udp sport 68 udp dport 67 accept\n"
                       "    ip6 daddr ff02::1:2 udp sport 546 udp dport 547 accept\n"
                       // Neighbour and router messages carry hop limit 255 and never leave the link.
                       "    icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert } "
                       "ip6 hoplimit 255 accept\n"
                       "    ip6 daddr ff02::/16 icmpv6 type { mld-listener-report, mld2-listener-report } "
                       "accept\n"
                       "    meta l4proto { tcp, udp } th dport { 53, 853 } %2\n")
            .arg(mark, reject);
    if (allowLan)
        text += QStringLiteral("    ip daddr { %1 } accept\n    ip6 daddr { %2 } accept\n")
                    .arg(QLatin1StringView(lan4), QLatin1StringView(lan6));
    // The drop policy would stop these packets too, but silently; the reject tells the sending
    // program at once instead of leaving it to time out.
    text += QStringLiteral("    %1\n  }\n").arg(reject);

    // Forwarded traffic (containers, a shared connection) may only use the adapter.
    text += QStringLiteral("  chain forward {\n"
                           "    type filter hook forward priority filter; policy drop;\n"
                           "    oifname @adapters accept\n"
                           "    iifname @adapters ct state established,related accept\n"
                           "    meta l4proto { tcp, udp } th dport { 53, 853 } %1\n")
                .arg(reject);
    if (allowLan)
        text += QStringLiteral("    ip daddr { %1 } ip saddr { %1 } accept\n"
                               "    ip6 daddr { %2 } ip6 saddr { %2 } accept\n")
                    .arg(QLatin1StringView(lan4), QLatin1StringView(lan6));
    text += QStringLiteral("    %1\n  }\n").arg(reject);

    // What comes in: replies to what was let out, the adapter, and what keeps the link configured.
    text += QStringLiteral("  chain input {\n"
                           "    type filter hook input priority filter; policy drop;\n"
                           "    iifname \"lo\" accept\n"
                           "    iifname @adapters accept\n"
                           "    ct state established,related accept\n"
                           "    udp sport 67 udp dport 68 accept\n"
                           "    udp sport 547 udp dport 546 accept\n"
                           "    icmpv6 type { nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, "
                           "nd-redirect } ip6 hoplimit 255 accept\n");
    // Matches on the source, so local machines may open connections to this one; without allowLan
    // they get in only with replies and the few link messages above.
    if (allowLan)
        text += QStringLiteral("    ip saddr { %1 } accept\n    ip6 saddr { %2 } accept\n")
                    .arg(QLatin1StringView(lan4), QLatin1StringView(lan6));
    // The input chain ends without a reject, unlike the other two: what no rule accepted falls to
    // the policy and is dropped without an answer.
    text += QStringLiteral("  }\n}\n");
    return {text.toLatin1(), {}};
}

} // namespace netlock
