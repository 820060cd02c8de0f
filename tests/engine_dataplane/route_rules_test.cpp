/*
 * Checks how routing rules are parsed and applied: the CIDR text parser, the range membership test
 * and the choice of a decision for a target. Each test slot is paired with a _data slot that fills
 * a table, and Qt Test runs the slot once per row. The small builders above the class make rules
 * and targets, so a row reads as a rule list, a target and the decision expected. Rule order
 * matters throughout, because the first matching rule decides.
 */
#include "packet_fixture.h"

#include "route_rules.h"

#include <QtTest>

using namespace dataplane;

// Qt Test stores table cells as QVariant, so a type used in addColumn and QFETCH has to be
// declared as a metatype first.
Q_DECLARE_METATYPE(dataplane::RouteDecision)

namespace {

// The default decision is Direct here and Socks in finalRule, so a short rule list reads as
// exceptions followed by a proxy for the rest.
RouteRule keyword(const std::string& text, RouteDecision decision = RouteDecision::Direct) {
    RouteRule rule;
    rule.kind = RouteRule::Kind::DomainKeyword;
    rule.keyword = text;
    rule.decision = decision;
    return rule;
}

// Dereferences the parsed range without a check, so the text must be a valid CIDR; malformed text
// belongs in the parsesRanges table.
RouteRule cidr(std::string_view text, RouteDecision decision = RouteDecision::Direct) {
    RouteRule rule;
    rule.kind = RouteRule::Kind::IpCidr;
    rule.range = *parseIpv4Cidr(text);
    rule.decision = decision;
    return rule;
}

RouteRule finalRule(RouteDecision decision = RouteDecision::Socks) {
    RouteRule rule;
    rule.kind = RouteRule::Kind::Final;
    rule.decision = decision;
    return rule;
}

// Leaves the address unset, as addressed leaves the name unset, so each target offers just one
// thing for a rule to match.
RouteTarget named(const std::string& name) {
    return {name, std::nullopt};
}

RouteTarget addressed(Ipv4Address address) {
    return {std::nullopt, address};
}

} // namespace

using Rules = std::vector<RouteRule>;
Q_DECLARE_METATYPE(Rules)
Q_DECLARE_METATYPE(dataplane::RouteTarget)

class RouteRulesTest : public QObject {
    Q_OBJECT

private slots:
    void parsesRanges_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<quint32>("network");
        QTest::addColumn<int>("prefixLength");

        QTest::newRow("private range")
            << QByteArray("10.0.0.0/8") << true << makeIpv4(10, 0, 0, 0).value << 8;
        QTest::newRow("everything") << QByteArray("0.0.0.0/0") << true << 0u << 0;
        QTest::newRow("one host") << QByteArray("1.2.3.4/32") << true << makeIpv4(1, 2, 3, 4).value << 32;
        QTest::newRow("host bits cleared")
            << QByteArray("192.168.77.1/16") << true << makeIpv4(192, 168, 0, 0).value << 16;
        // The mask cuts inside the second octet: 31 is 00011111, and keeping its top four bits
        // leaves 16.
        QTest::newRow("odd prefix") << QByteArray("172.31.255.255/12") << true
                                    << makeIpv4(172, 16, 0, 0).value << 12;

        // Strictness cases: a missing part, a prefix above 32, leading zeros, signs, spaces, a
        // wrong octet count, hex, IPv6, a full-width digit and trailing characters must all give
        // no range.
        const char* invalid[] = {"10.0.0.0",     "10.0.0.0/",    "/8",          "10.0.0.0/33", "10.0.0.0/08",
                                 "10.0.0.0/-1",  "10.0.0.0/+8",  " 10.0.0.0/8", "10.0.0.0/8 ", "10.0.0.0 /8",
                                 "10.0.0/8",     "10.0.0.0.0/8", "010.0.0.0/8", "256.0.0.0/8", "10.0.0.0/8/8",
                                 "10.0.0.0/100", "0x0a.0.0.0/8", "::1/128",     "10.0.0.0/８", "",
                                 "1.2.3.4/3a",   "1..2.3/8",     "1.2.3.4./32", "1.2.3.-4/32"};
        // The text doubles as the row name, so the empty string needs a substitute to be
        // recognisable in the output.
        for (const char* text : invalid)
            QTest::newRow(text[0] ? text : "empty") << QByteArray(text) << false << 0u << 0;
    }
    void parsesRanges() {
        QFETCH(QByteArray, text);
        QFETCH(bool, valid);
        QFETCH(quint32, network);
        QFETCH(int, prefixLength);

        const std::optional<Ipv4Cidr> range = parseIpv4Cidr(text.toStdString());
        QCOMPARE(range.has_value(), valid);
        // Stops before the optional is dereferenced, which is why the zeros in the invalid rows
        // are never compared.
        if (!valid)
            return;
        QCOMPARE(range->network.value, network);
        QCOMPARE(range->prefixLength, prefixLength);
    }

    void rangeContainsAddresses_data() {
        QTest::addColumn<QByteArray>("range");
        QTest::addColumn<quint32>("address");
        QTest::addColumn<bool>("inside");

        QTest::newRow("/8 first") << QByteArray("10.0.0.0/8") << makeIpv4(10, 0, 0, 0).value << true;
        QTest::newRow("/8 last") << QByteArray("10.0.0.0/8") << makeIpv4(10, 255, 255, 255).value << true;
        QTest::newRow("/8 next") << QByteArray("10.0.0.0/8") << makeIpv4(11, 0, 0, 0).value << false;
        QTest::newRow("/8 before") << QByteArray("10.0.0.0/8") << makeIpv4(9, 255, 255, 255).value << false;
        // Shifting a 32-bit value by 32 is undefined in C++, so /0 is the edge that a mask built
        // by shifting must handle separately.
        QTest::newRow("/0") << QByteArray("0.0.0.0/0") << makeIpv4(255, 255, 255, 255).value << true;
        QTest::newRow("/32 itself") << QByteArray("8.8.8.8/32") << makeIpv4(8, 8, 8, 8).value << true;
        QTest::newRow("/32 neighbour") << QByteArray("8.8.8.8/32") << makeIpv4(8, 8, 8, 9).value << false;
        QTest::newRow("/31 pair") << QByteArray("8.8.8.8/31") << makeIpv4(8, 8, 8, 9).value << true;
    }
    void rangeContainsAddresses() {
        QFETCH(QByteArray, range);
        QFETCH(quint32, address);
        QFETCH(bool, inside);
        QCOMPARE(parseIpv4Cidr(range.toStdString())->contains({address}), inside);
    }

    void decidesByTheFirstMatch_data() {
        QTest::addColumn<Rules>("rules");
        QTest::addColumn<RouteTarget>("target");
        QTest::addColumn<RouteDecision>("decision");

        // The client's own configuration: the LAN and the API's host stay direct, the rest goes out.
        const Rules client{cidr("192.168.0.0/16"), keyword("api.velmoproxy"), finalRule()};
        QTest::newRow("API host") << client << named("api.velmoproxy.example") << RouteDecision::Direct;
        QTest::newRow("API host in capitals")
            << client << named("API.VelmoProxy.example") << RouteDecision::Direct;
        QTest::newRow("keyword inside a longer name")
            << client << named("cdn.api.velmoproxy.example.net") << RouteDecision::Direct;
        // The extra dot breaks the keyword's run of characters, so the name falls through to the
        // final rule.
        QTest::newRow("keyword split across labels no match")
            << client << named("api.velmo.proxy.example") << RouteDecision::Socks;
        QTest::newRow("other name") << client << named("example.com") << RouteDecision::Socks;
        QTest::newRow("LAN address") << client << addressed(makeIpv4(192, 168, 1, 5))
                                     << RouteDecision::Direct;
        QTest::newRow("public address") << client << addressed(makeIpv4(8, 8, 8, 8)) << RouteDecision::Socks;
        // A named destination has no address yet, so a range cannot claim it.
        QTest::newRow("name, range rule")
            << Rules{cidr("0.0.0.0/0"), finalRule()} << named("example.com") << RouteDecision::Socks;
        // The dotted text of this address would contain "8", but a keyword is matched against a
        // name, and this target has none.
        QTest::newRow("address, keyword rule")
            << Rules{keyword("8"), finalRule()} << addressed(makeIpv4(8, 8, 8, 8)) << RouteDecision::Socks;

        const Rules ordered{cidr("10.0.0.0/8", RouteDecision::Socks), cidr("10.1.0.0/16"),
                            finalRule(RouteDecision::Direct)};
        QTest::newRow("first rule wins")
            << ordered << addressed(makeIpv4(10, 1, 2, 3)) << RouteDecision::Socks;
        QTest::newRow("final catches the rest")
            << ordered << addressed(makeIpv4(11, 0, 0, 1)) << RouteDecision::Direct;
        // The keyword does occur in example.com and would give Direct, so Socks shows that the
        // search stopped at the final rule.
        QTest::newRow("rules after FINAL never apply")
            << Rules{finalRule(), keyword("example")} << named("example.com") << RouteDecision::Socks;
        QTest::newRow("no rules: through the line")
            << Rules{} << named("example.com") << RouteDecision::Socks;
        // Any string contains the empty string, so a plain substring search would match here and
        // return Direct. With no final rule, the result is the same default as for an empty list.
        QTest::newRow("empty keyword matches nothing")
            << Rules{keyword("")} << named("example.com") << RouteDecision::Socks;
        // With neither name nor address, the range and the keyword are both passed over and the
        // final rule answers.
        QTest::newRow("nothing known") << client << RouteTarget{} << RouteDecision::Socks;
    }
    void decidesByTheFirstMatch() {
        QFETCH(Rules, rules);
        QFETCH(RouteTarget, target);
        QFETCH(RouteDecision, decision);
        QCOMPARE(decideRoute(rules, target), decision);
    }
};

// Runs the slots without creating an application object, so they must not depend on an event loop.
QTEST_APPLESS_MAIN(RouteRulesTest)
#include "route_rules_test.moc"
