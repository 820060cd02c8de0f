/*
 * Turns the request for one tunnel into an ordered list of changes, each command paired with the
 * one that removes it; nothing is run here. planRouting() checks the request first and returns at
 * the first fault with no steps. It then lays down what the rules depend on and lets addRules()
 * finish with the policy rules. Applied in order, traffic is diverted only once the adapter's
 * table has its route; taken back in reverse, the capture rule of a family goes before the rules
 * that make exceptions to it.
 */
#include "routing_plan.h"

#include "interface_name.h"
#include "marked_socket.h"
#include "route_rules.h"
#include "routing_constants.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace routing {

namespace {

// The same hexadecimal text serves the fwmark selector and the nft script, so the two cannot
// differ.
QString mark() {
    return QStringLiteral("0x%1").arg(forwarding::kBypassMark, 0, 16);
}

RoutingStep command(SystemProgram program, QStringList add, QStringList remove) {
    RoutingStep step;
    step.program = program;
    step.addArguments = std::move(add);
    step.removeArguments = std::move(remove);
    return step;
}

// ip -4 rule add priority P <selector...>, and the same with del to remove exactly that rule.
RoutingStep rule(const QString& family, int priority, const QStringList& selector) {
    const QStringList head = {family, QStringLiteral("rule")};
    const QStringList tail = QStringList{QStringLiteral("priority"), QString::number(priority)} + selector;
    return command(SystemProgram::Ip, head + QStringList{QStringLiteral("add")} + tail,
                   head + QStringList{QStringLiteral("del")} + tail);
}

RoutingStep defaultRoute(const QString& family, const QString& interfaceName, const RoutingSlot& slot) {
    const QStringList head = {family, QStringLiteral("route")};
    const QStringList tail = {QStringLiteral("default"), QStringLiteral("dev"), interfaceName,
                              QStringLiteral("table"), QString::number(slot.table)};
    return command(SystemProgram::Ip, head + QStringList{QStringLiteral("add")} + tail,
                   head + QStringList{QStringLiteral("del")} + tail);
}

QByteArray connmarkScript(const RoutingSlot& slot) {
    // Marked sockets' connections keep the mark in connmark; their replies get it back before the
    // routing decision, where src_valid_mark lets the reverse-path check use it.
    const QString m = mark();
    // Both chains act only on the bypass mark, so packets and connections that carry a different
    // one pass unchanged. The three values go in with a single arg() call, which fills both %3
    // places.
    return QStringLiteral("table %1 %2 {\n"
                          "  chain output {\n"
                          "    type filter hook output priority mangle; policy accept;\n"
                          "    meta mark %3 ct mark set meta mark\n"
                          "  }\n"
                          "  chain prerouting {\n"
                          "    type filter hook prerouting priority mangle; policy accept;\n"
                          "    ct mark %3 meta mark set ct mark\n"
                          "  }\n"
                          "}\n")
        .arg(kNftFamily, slot.nftTable, m)
        .toLatin1();
}

// The rules of one family, in priority order: the engine's own traffic first, then DNS into the
// adapter, then the line's address and the Direct ranges, the capture last.
void addRules(QList<RoutingStep>& steps, const QString& family, const QStringList& bypassDestinations,
              const RoutingSlot& slot) {
    const QString main = QStringLiteral("main");
    const QString table = QString::number(slot.table);
    const int first = slot.firstRulePriority;
    // A family uses five consecutive priorities, first to first + 4, and the kernel tries the
    // lowest first. Were this rule not ahead of the DNS and capture rules, the engine's own
    // packets would be sent back into the adapter and loop.
    steps.append(rule(family, first, {QStringLiteral("fwmark"), mark(), QStringLiteral("lookup"), main}));
    // Ahead of the Direct ranges: a query to the home router's resolver must not leave around the engine.
    steps.append(rule(family, first + 1,
                      {QStringLiteral("dport"), QStringLiteral("53"), QStringLiteral("lookup"), table}));
    // These rules can share one priority because their order does not matter: whichever matches,
    // the lookup is in main.
    for (const QString& destination : bypassDestinations)
        steps.append(
            rule(family, first + 2, {QStringLiteral("to"), destination, QStringLiteral("lookup"), main}));
    // The main table's more specific routes (the LAN, link routes) still apply, its default route does
    // not; DNS skips this so that a query to a LAN resolver enters the adapter too.
    steps.append(
        rule(family, first + 3,
             {QStringLiteral("not"), QStringLiteral("dport"), QStringLiteral("53"), QStringLiteral("lookup"),
              main, QStringLiteral("suppress_prefixlength"), QStringLiteral("0")}));
    // No selector, so it takes whatever is left. When the adapter disappears its route goes with
    // it, the lookup finds nothing and the kernel moves on to the rules after this one.
    steps.append(rule(family, first + 4, {QStringLiteral("lookup"), table}));
}

// "10.1.2.3/8" -> "10.0.0.0/8", "2001:db8::1/32" -> "2001:db8::/32", with family 4 or 6; empty when
// the text is no range.
QString normalizedRange(const QString& text, int& family) {
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return {};
    const QString address = text.left(slash);
    const QString prefixText = text.mid(slash + 1);
    bool ok = false;
    const int prefix = prefixText.toInt(&ok);
    // toInt() accepts a sign as well, so "/+8" would pass as 8; demanding a digit in front refuses
    // it.
    if (!ok || prefixText.isEmpty() || !prefixText.front().isDigit())
        return {};
    if (const auto v4 = dataplane::parseIpv4Cidr(text.toStdString())) {
        family = 4;
        return QStringLiteral("%1/%2")
            .arg(QString::fromStdString(dataplane::formatAddress(v4->network)))
            .arg(v4->prefixLength);
    }
    in6_addr v6{};
    if (prefix < 0 || prefix > 128 || inet_pton(AF_INET6, address.toLatin1().constData(), &v6) != 1)
        return {};
    // Clears the host bits one by one. With prefix 33 the first is bit 33: byte 4, mask 0x80 >> 1
    // = 0x40, so of byte 4 only the 0x80 bit can survive and bytes 5 to 15 become zero. Prefix 128
    // clears nothing.
    for (int bit = prefix; bit < 128; ++bit)
        v6.s6_addr[bit / 8] &= std::uint8_t(~(0x80u >> (bit % 8)));
    char formatted[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &v6, formatted, sizeof(formatted));
    family = 6;
    return QStringLiteral("%1/%2").arg(QLatin1StringView(formatted)).arg(prefix);
}

} // namespace

RoutingPlan planRouting(const RoutingRequest& request) {
    RoutingPlan plan;
    if (request.slot < 0 || request.slot >= kRoutingSlotCount) {
        plan.error = QStringLiteral("no routing slot %1").arg(request.slot);
        return plan;
    }
    const RoutingSlot& slot = kRoutingSlots[request.slot];
    // The name becomes an argument of ip and, with IPv6, part of a path under /proc/sys, so it has
    // to be plain before either is built.
    if (!isPlainInterfaceName(request.interfaceName)) {
        plan.error = QStringLiteral("the adapter's name %1 cannot be routed").arg(request.interfaceName);
        return plan;
    }
    if (!dataplane::parseIpv4Address(request.socksServer.toStdString())) {
        plan.error = QStringLiteral("the line's address %1 is not an IPv4 address").arg(request.socksServer);
        return plan;
    }
    QStringList bypass4 = {request.socksServer + QStringLiteral("/32")};
    QStringList bypass6;
    for (const QString& range : request.directRanges) {
        int family = 0;
        const QString normal = normalizedRange(range, family);
        if (normal.isEmpty()) {
            plan.error = QStringLiteral("the Direct range %1 is not an address range").arg(range);
            return plan;
        }
        QStringList& list = family == 4 ? bypass4 : bypass6;
        if (!list.contains(normal))
            list.append(normal);
    }

    RoutingStep validMark;
    validMark.kind = RoutingStep::Kind::Sysctl;
    validMark.sysctlPath = kSrcValidMarkSysctl;
    validMark.value = QStringLiteral("1");
    plan.steps.append(validMark);

    // nft reads the script from standard input ("-f -"). Deleting the table takes both chains with
    // it, so one command undoes the whole script.
    RoutingStep connmark =
        command(SystemProgram::Nft, {QStringLiteral("-f"), QStringLiteral("-")},
                {QStringLiteral("delete"), QStringLiteral("table"), kNftFamily, slot.nftTable});
    connmark.addInput = connmarkScript(slot);
    plan.steps.append(connmark);

    const QString& name = request.interfaceName;
    if (request.ipv6) {
        // Has to come before the address, which the kernel refuses on an interface where IPv6 is
        // disabled.
        RoutingStep enable;
        enable.kind = RoutingStep::Kind::Sysctl;
        enable.sysctlPath = QStringLiteral("/proc/sys/net/ipv6/conf/%1/disable_ipv6").arg(name);
        enable.value = QStringLiteral("0");
        enable.belongsToAdapter = true;
        plan.steps.append(enable);
        const QString address =
            QStringLiteral("%1/%2").arg(kAdapterIpv6Address).arg(kAdapterIpv6PrefixLength);
        // nodad makes the address usable at once, without waiting for duplicate address detection.
        // It only concerns adding, so the removal leaves it out.
        const QStringList head = {QStringLiteral("-6"), QStringLiteral("address")};
        plan.steps.append(
            command(SystemProgram::Ip,
                    head + QStringList{QStringLiteral("add"), address, QStringLiteral("dev"), name,
                                       QStringLiteral("nodad")},
                    head + QStringList{QStringLiteral("del"), address, QStringLiteral("dev"), name}));
    }
    plan.steps.append(defaultRoute(QStringLiteral("-4"), name, slot));
    if (request.ipv6)
        plan.steps.append(defaultRoute(QStringLiteral("-6"), name, slot));
    addRules(plan.steps, QStringLiteral("-4"), bypass4, slot);
    if (request.ipv6)
        addRules(plan.steps, QStringLiteral("-6"), bypass6, slot);
    return plan;
}

} // namespace routing
