/*
 * Lists the machine's rules, routes and nft tables through the JSON output of ip and nft, and
 * tells from them whether the change behind an undo entry is still in place. The list functions
 * run their command on each call and put a failure in the listing's error. RoutingPresence picks
 * the check by the entry's kind, program and words. It keeps the rule, route and nft listings it
 * has fetched, so one object shows the state at its first look and should not outlive a change to
 * the routing. Its answer is true, false, or nullopt with the reason in error_.
 */
#include "routing_listing.h"

#include "routing_constants.h"
#include "sysctl_value.h"
#include "system_command.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <net/if.h>

namespace routing {

namespace {

// ip -j prints nothing at all for an empty table on some versions and "[]" on others.
std::optional<QJsonArray> jsonArray(const CommandResult& listed, QString& error) {
    if (!listed.ok) {
        error = listed.error;
        return std::nullopt;
    }
    if (listed.output.trimmed().isEmpty())
        return QJsonArray();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(listed.output.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray()) {
        error = QStringLiteral("unreadable listing from ip: %1").arg(parseError.errorString());
        return std::nullopt;
    }
    return document.array();
}

// QJsonValue::toString() gives an empty string for a number. The way through QVariant turns both
// 443 and "443" into the same word.
QString text(const QJsonValue& value) {
    return value.toVariant().toString();
}

// ip's JSON for one rule, in the words of `ip rule add`: what the engine writes comes out exactly as it
// writes it.
QStringList selectorOf(const QJsonObject& rule, const QString& family) {
    // Keys that selectorOf deals with itself. priority is compared separately by ruleInPlace,
    // dstlen is written together with dst, and protocol is left out of the selector on purpose of
    // the comparison: it does not affect which packets match.
    static const QSet<QString> known = {
        QStringLiteral("priority"), QStringLiteral("src"),   QStringLiteral("not"),
        QStringLiteral("fwmark"),   QStringLiteral("dst"),   QStringLiteral("dstlen"),
        QStringLiteral("dport"),    QStringLiteral("table"), QStringLiteral("suppress_prefixlen"),
        QStringLiteral("protocol")};
    QStringList selector;
    // ip reports the source "all" for a rule without one, so it adds no words. The order of the
    // words from here on matters, since ruleInPlace compares the lists word by word. A rule with
    // priority 22004, src "all" and table "22093" comes out as "lookup 22093".
    if (rule.contains(QLatin1StringView("src")) && text(rule.value(QLatin1StringView("src"))) != u"all")
        selector << QStringLiteral("from") << text(rule.value(QLatin1StringView("src")));
    if (rule.contains(QLatin1StringView("not")))
        selector << QStringLiteral("not");
    if (rule.contains(QLatin1StringView("fwmark")))
        selector << QStringLiteral("fwmark") << text(rule.value(QLatin1StringView("fwmark")));
    if (rule.contains(QLatin1StringView("dst"))) {
        const int hostLength = family == u"-4" ? 32 : 128;
        selector << QStringLiteral("to")
                 << QStringLiteral("%1/%2")
                        .arg(text(rule.value(QLatin1StringView("dst"))))
                        .arg(rule.value(QLatin1StringView("dstlen")).toInt(hostLength));
    }
    if (rule.contains(QLatin1StringView("dport")))
        selector << QStringLiteral("dport") << text(rule.value(QLatin1StringView("dport")));
    if (rule.contains(QLatin1StringView("table")))
        selector << QStringLiteral("lookup") << text(rule.value(QLatin1StringView("table")));
    if (rule.contains(QLatin1StringView("suppress_prefixlen")))
        selector << QStringLiteral("suppress_prefixlength")
                 << text(rule.value(QLatin1StringView("suppress_prefixlen")));
    // A condition not known here goes in under its own key, for example "iif eth0". The selector
    // then differs from that of a rule without the condition, so the two are not taken for the
    // same rule.
    for (auto it = rule.begin(); it != rule.end(); ++it) {
        if (!known.contains(it.key()))
            selector << it.key() << text(it.value());
    }
    return selector;
}

} // namespace

RuleListing listRules(const QString& family) {
    RuleListing listing;
    const std::optional<QJsonArray> rules =
        jsonArray(runSystemCommand(SystemProgram::Ip, {QStringLiteral("-j"), family, QStringLiteral("rule"),
                                                       QStringLiteral("show")}),
                  listing.error);
    if (!rules)
        return listing;
    for (const QJsonValue& value : *rules) {
        const QJsonObject rule = value.toObject();
        // A rule without a readable priority gets -1, which lies below every slot's range, so a
        // sweep by priority does not pick it.
        listing.rules.append({rule.value(QLatin1StringView("priority")).toInt(-1), selectorOf(rule, family)});
    }
    return listing;
}

RouteListing listTableRoutes(const QString& family, int table) {
    RouteListing listing;
    const CommandResult listed = runSystemCommand(
        SystemProgram::Ip, {QStringLiteral("-j"), family, QStringLiteral("route"), QStringLiteral("show"),
                            QStringLiteral("table"), QString::number(table)});
    // The kernel makes a table with its first route; until then ip says so instead of listing nothing.
    if (!listed.ok && listed.error.contains(QLatin1StringView("FIB table does not exist")))
        return listing;
    const std::optional<QJsonArray> routes = jsonArray(listed, listing.error);
    if (!routes)
        return listing;
    // The count covers every route, which is what the sweep of a table goes by. defaultDevices
    // holds the default routes alone, which is what routeInPlace looks for.
    listing.routeCount = int(routes->size());
    for (const QJsonValue& value : *routes) {
        const QJsonObject route = value.toObject();
        if (route.value(QLatin1StringView("dst")).toString() == u"default")
            listing.defaultDevices.append(route.value(QLatin1StringView("dev")).toString());
    }
    return listing;
}

NftTableListing listNftTables() {
    NftTableListing listing;
    const CommandResult listed = runSystemCommand(
        SystemProgram::Nft, {QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("tables")});
    if (!listed.ok) {
        listing.error = listed.error;
        return listing;
    }
    const QJsonValue entries =
        QJsonDocument::fromJson(listed.output.toUtf8()).object().value(QLatin1StringView("nftables"));
    // A missing "nftables" key ends here too, so that output of another shape is not mistaken for
    // a machine without tables.
    if (!entries.isArray()) {
        listing.error = QStringLiteral("unreadable listing from nft list tables");
        return listing;
    }
    for (const QJsonValue& entry : entries.toArray()) {
        // Elements of another kind, such as nft's metainfo, have no "table" object. Their family
        // reads as empty and does not match.
        const QJsonObject table = entry.toObject().value(QLatin1StringView("table")).toObject();
        if (table.value(QLatin1StringView("family")).toString() == kNftFamily)
            listing.names.append(table.value(QLatin1StringView("name")).toString());
    }
    return listing;
}

std::optional<bool> RoutingPresence::isInPlace(const RoutingUndo& undo) {
    if (undo.kind == RoutingUndo::Kind::Sysctl)
        return sysctlInPlace(undo);
    const QStringList& arguments = undo.arguments;
    if (undo.program == SystemProgram::Nft)
        return nftTableInPlace(arguments);
    // The entries come from the engine's own plan or were rebuilt from a record of one of its shapes:
    // "-4 rule del priority P ...", "-4 route del default dev X table T", "-6 address del A/L dev X".
    if (arguments.size() >= 5 && arguments[1] == u"rule")
        return ruleInPlace(arguments);
    if (arguments.size() == 8 && arguments[1] == u"route")
        return routeInPlace(arguments);
    if (arguments.size() == 6 && arguments[1] == u"address")
        return addressInPlace(arguments);
    // An entry of another shape is answered with "unknown". With false, stillInPlace would drop it
    // from the record as already gone.
    return fail(QStringLiteral("cannot tell whether %1 is needed").arg(arguments.join(u' ')));
}

std::optional<bool> RoutingPresence::ruleInPlace(const QStringList& arguments) {
    const QString& family = arguments[0];
    // One listing per family serves all the rule entries. A failed listing is kept as well, so
    // later entries get the same error without another run of ip.
    auto listing = rules_.find(family);
    if (listing == rules_.end())
        listing = rules_.insert(family, listRules(family));
    if (!listing->error.isEmpty())
        return fail(listing->error);
    // In "-4 rule del priority 22004 lookup 22093", word 4 is the priority and the words from 5 on
    // are the selector. Both must match, because a different rule can have the same priority.
    const int priority = arguments[4].toInt();
    const QStringList selector = arguments.mid(5);
    for (const ListedRule& rule : std::as_const(listing->rules)) {
        if (rule.priority == priority && rule.selector == selector)
            return true;
    }
    return false;
}

std::optional<bool> RoutingPresence::routeInPlace(const QStringList& arguments) {
    const QString& family = arguments[0];
    // Word 7 is the table and word 5 the device, so the key for table 22093 is "-4 22093".
    const QString key = family + u' ' + arguments[7];
    auto listing = routes_.find(key);
    if (listing == routes_.end())
        listing = routes_.insert(key, listTableRoutes(family, arguments[7].toInt()));
    if (!listing->error.isEmpty())
        return fail(listing->error);
    return listing->defaultDevices.contains(arguments[5]);
}

std::optional<bool> RoutingPresence::addressInPlace(const QStringList& arguments) {
    const QString& device = arguments[5];
    // The address goes with its adapter.
    if (::if_nametoindex(device.toLatin1().constData()) == 0)
        return false;
    QString error;
    const std::optional<QJsonArray> interfaces = jsonArray(
        runSystemCommand(SystemProgram::Ip, {QStringLiteral("-j"), arguments[0], QStringLiteral("address"),
                                             QStringLiteral("show"), QStringLiteral("dev"), device}),
        error);
    if (!interfaces) {
        // Gone between the two questions.
        if (::if_nametoindex(device.toLatin1().constData()) == 0)
            return false;
        return fail(error);
    }
    // "fd56:4d00:7e57::1/64" splits into the address and 64. The address is compared as text, so
    // the entry has to spell it the way ip prints it.
    const QString address = arguments[3].section(u'/', 0, 0);
    const int prefixLength = arguments[3].section(u'/', 1).toInt();
    for (const QJsonValue& interface : *interfaces) {
        for (const QJsonValue& info : interface.toObject().value(QLatin1StringView("addr_info")).toArray()) {
            const QJsonObject entry = info.toObject();
            if (entry.value(QLatin1StringView("local")).toString() == address &&
                entry.value(QLatin1StringView("prefixlen")).toInt() == prefixLength)
                return true;
        }
    }
    return false;
}

std::optional<bool> RoutingPresence::nftTableInPlace(const QStringList& arguments) {
    if (!nftTables_)
        nftTables_ = listNftTables();
    if (!nftTables_->error.isEmpty())
        return fail(nftTables_->error);
    // Word 3 is the table's name, as in "delete table inet velmoproxy".
    return nftTables_->names.contains(arguments.value(3));
}

std::optional<bool> RoutingPresence::sysctlInPlace(const RoutingUndo& undo) {
    const SysctlRead current = readSysctl(undo.sysctlPath);
    if (!current.ok)
        return fail(current.error);
    // Any value other than the old one counts as a change still in place, whoever wrote it. With
    // an old value of 0, a current 1 gives true, and a current 0 means there is nothing left to
    // put back.
    return current.value != undo.oldValue;
}

// Lets a check store its reason and return "unknown" in one statement. The next failure overwrites
// error_, so the reason has to be read before another entry is checked.
std::optional<bool> RoutingPresence::fail(const QString& error) {
    error_ = error;
    return std::nullopt;
}

} // namespace routing
