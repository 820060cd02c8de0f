/*
 * Turns an argument list that claims to undo one of the engine's network changes into a freshly
 * built list, or refuses it. An nft list is compared whole with the delete command of each slot,
 * while an ip list is sorted by family and object word and handed to the rebuilder for rules,
 * routes or addresses. A rebuilder reads the remaining words into a map, requires an exact set of
 * keys, checks the values and writes the words out in a fixed order. Nothing is run here and no
 * state is kept between calls.
 */
#include "routing_undo_record.h"

#include "interface_name.h"
#include "marked_socket.h"
#include "routing_constants.h"

#include <QMap>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace routing {

namespace {

// The keys after the first three words ("-4 rule del"), each with its value; nothing when a key is
// unknown, repeated or lacks its value. "not" is a key without a value.
std::optional<QMap<QString, QString>> readKeys(const QStringList& arguments, qsizetype from,
                                               const QStringList& valueKeys, const QStringList& flagKeys) {
    QMap<QString, QString> keys;
    for (qsizetype i = from; i < arguments.size(); ++i) {
        const QString& key = arguments[i];
        // Flags and valued keys share one map, so this one test catches a repeat of either kind.
        if (keys.contains(key))
            return std::nullopt;
        if (flagKeys.contains(key)) {
            keys.insert(key, QString());
            continue;
        }
        if (!valueKeys.contains(key) || i + 1 >= arguments.size())
            return std::nullopt;
        // Stepping over the value here keeps it from being read as a key: with "priority 100
        // lookup main" from index 3, i goes to 4 for the 100 and the loop continues at 5. Values
        // are not judged here, that is left to the callers.
        keys.insert(key, arguments[++i]);
    }
    return keys;
}

// Compares text, not numbers, so a table written with a leading zero or a sign is refused even if
// its value matches. Callers can therefore pass the accepted text on unchanged.
bool isEngineTable(const QString& text) {
    for (const RoutingSlot& slot : kRoutingSlots) {
        if (text == QString::number(slot.table))
            return true;
    }
    return false;
}

// An address range of the family, as the plan writes it (address/prefix).
bool isRange(const QString& text, const QString& family) {
    const qsizetype slash = text.indexOf(u'/');
    // Covers both a missing slash (-1) and an empty address before it (0).
    if (slash <= 0)
        return false;
    const QString prefixText = text.mid(slash + 1);
    bool ok = false;
    const int prefix = prefixText.toInt(&ok);
    // toInt would accept a sign, as in "+8" or "-1". Requiring a digit first refuses both, which
    // is why only the upper bound of the prefix is tested below.
    if (!ok || prefixText.isEmpty() || !prefixText.front().isDigit())
        return false;
    const QByteArray address = text.left(slash).toLatin1();
    if (family == u"-4") {
        in_addr v4{};
        return prefix <= 32 && inet_pton(AF_INET, address.constData(), &v4) == 1;
    }
    in6_addr v6{};
    return prefix <= 128 && inet_pton(AF_INET6, address.constData(), &v6) == 1;
}

// The set of keys selects the shape of the rule, and the branch for that shape then pins its
// values. The order of the keys in the record does not matter, since the selector is written anew.
std::optional<QStringList> rebuildRule(const QString& family, const QStringList& arguments) {
    const std::optional<QMap<QString, QString>> keys =
        readKeys(arguments, 3,
                 {QStringLiteral("priority"), QStringLiteral("fwmark"), QStringLiteral("to"),
                  QStringLiteral("dport"), QStringLiteral("lookup"), QStringLiteral("suppress_prefixlength")},
                 {QStringLiteral("not")});
    if (!keys)
        return std::nullopt;
    bool ok = false;
    const int priority = keys->value(QStringLiteral("priority")).toInt(&ok);
    // A missing priority ends here too: value() then gives an empty string, which toInt does not
    // accept. Both ends of the range are allowed.
    if (!ok || priority < kFirstRulePriority || priority > kLastRulePriority)
        return std::nullopt;
    const QString lookup = keys->value(QStringLiteral("lookup"));
    const QString main = QStringLiteral("main");
    QStringList selector;
    // Equal size plus every wanted key present means the two sets are the same, so a record with
    // an extra key matches no shape instead of having that key ignored.
    const auto has = [&](std::initializer_list<const char*> wanted) {
        if (keys->size() != qsizetype(wanted.size()))
            return false;
        for (const char* key : wanted) {
            if (!keys->contains(QLatin1StringView(key)))
                return false;
        }
        return true;
    };
    if (has({"priority", "fwmark", "lookup"})) {
        // The mark must be spelled as lower-case hex with 0x: a mark of 255 would have to read
        // 0xff, not 255 or 0xFF.
        const QString mark = QStringLiteral("0x%1").arg(forwarding::kBypassMark, 0, 16);
        if (keys->value(QStringLiteral("fwmark")) != mark || lookup != main)
            return std::nullopt;
        selector = {QStringLiteral("fwmark"), mark, QStringLiteral("lookup"), main};
    } else if (has({"priority", "dport", "lookup"})) {
        if (keys->value(QStringLiteral("dport")) != u"53" || !isEngineTable(lookup))
            return std::nullopt;
        selector = {QStringLiteral("dport"), QStringLiteral("53"), QStringLiteral("lookup"), lookup};
    } else if (has({"priority", "to", "lookup"})) {
        const QString destination = keys->value(QStringLiteral("to"));
        // The destination is the one value of a rule that is neither a constant nor taken from the
        // slots, so its form is checked before it is copied into the command.
        if (!isRange(destination, family) || lookup != main)
            return std::nullopt;
        selector = {QStringLiteral("to"), destination, QStringLiteral("lookup"), main};
    } else if (has({"priority", "not", "dport", "lookup", "suppress_prefixlength"})) {
        // This shape sends everything except port 53 to the main table, where
        // suppress_prefixlength 0 discards a match on the default route, so that later rules
        // decide instead.
        if (keys->value(QStringLiteral("dport")) != u"53" || lookup != main ||
            keys->value(QStringLiteral("suppress_prefixlength")) != u"0")
            return std::nullopt;
        selector = {QStringLiteral("not"),
                    QStringLiteral("dport"),
                    QStringLiteral("53"),
                    QStringLiteral("lookup"),
                    main,
                    QStringLiteral("suppress_prefixlength"),
                    QStringLiteral("0")};
    } else if (has({"priority", "lookup"})) {
        if (!isEngineTable(lookup))
            return std::nullopt;
        selector = {QStringLiteral("lookup"), lookup};
    } else {
        return std::nullopt;
    }
    // The priority is printed from the parsed number, so a spelling such as "+7" leaves here as
    // "7".
    return QStringList{family, QStringLiteral("rule"), QStringLiteral("del"), QStringLiteral("priority"),
                       QString::number(priority)} +
           selector;
}

std::optional<QStringList> rebuildRoute(const QString& family, const QStringList& arguments) {
    // The caller has only made sure of three words, so the length is tested before the fourth is
    // read.
    if (arguments.size() < 4 || arguments[3] != u"default")
        return std::nullopt;
    const std::optional<QMap<QString, QString>> keys =
        readKeys(arguments, 4, {QStringLiteral("dev"), QStringLiteral("table")}, {});
    // Only two keys are permitted and none may repeat, so a size of two means both are there.
    if (!keys || keys->size() != 2)
        return std::nullopt;
    const QString device = keys->value(QStringLiteral("dev"));
    const QString table = keys->value(QStringLiteral("table"));
    if (!isPlainInterfaceName(device) || !isEngineTable(table))
        return std::nullopt;
    return QStringList{family,
                       QStringLiteral("route"),
                       QStringLiteral("del"),
                       QStringLiteral("default"),
                       QStringLiteral("dev"),
                       device,
                       QStringLiteral("table"),
                       table};
}

std::optional<QStringList> rebuildAddress(const QString& family, const QStringList& arguments) {
    const QString address = QStringLiteral("%1/%2").arg(kAdapterIpv6Address).arg(kAdapterIpv6PrefixLength);
    // The address is compared as text with the engine's own, so another spelling of the same IPv6
    // address is refused.
    if (family != u"-6" || arguments.size() < 4 || arguments[3] != address)
        return std::nullopt;
    const std::optional<QMap<QString, QString>> keys = readKeys(arguments, 4, {QStringLiteral("dev")}, {});
    if (!keys || keys->size() != 1 || !isPlainInterfaceName(keys->value(QStringLiteral("dev"))))
        return std::nullopt;
    return QStringList{family,  QStringLiteral("address"), QStringLiteral("del"),
                       address, QStringLiteral("dev"),     keys->value(QStringLiteral("dev"))};
}

} // namespace

std::optional<QStringList> rebuildUndoArguments(SystemProgram program, const QStringList& arguments) {
    if (program == SystemProgram::Nft) {
        for (const RoutingSlot& slot : kRoutingSlots) {
            const QStringList expected = {QStringLiteral("delete"), QStringLiteral("table"), kNftFamily,
                                          slot.nftTable};
            // Whole-list equality fixes the number and order of the words as well as their values.
            if (arguments == expected)
                return expected;
        }
        return std::nullopt;
    }
    // The length test has to come first, as it guards the indexing here and below. Requiring "del"
    // keeps a record from adding or changing anything.
    if (arguments.size() < 3 || (arguments[0] != u"-4" && arguments[0] != u"-6") || arguments[2] != u"del")
        return std::nullopt;
    const QString family = arguments[0];
    if (arguments[1] == u"rule")
        return rebuildRule(family, arguments);
    if (arguments[1] == u"route")
        return rebuildRoute(family, arguments);
    if (arguments[1] == u"address")
        return rebuildAddress(family, arguments);
    return std::nullopt;
}

} // namespace routing
