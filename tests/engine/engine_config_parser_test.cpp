/*
 * Checks that the engine's parser and the client's writer agree on one text format, and that the
 * parser refuses what falls outside it. Helpers build a text with clientConfigText() and change a
 * single line, section or value; the text then goes to parseEngineConfig(), which hands back
 * either a configuration or an error. Accepted texts are compared with defaultConfig() plus the
 * changed fields, refused ones with the expected message. Many expected messages carry line
 * numbers, so the rows depend on the order and number of lines the client writes. A new line in
 * the writer's output shifts those numbers.
 */
#include "client_config_text.h"
#include "engine_config_parser.h"

#include <QCoreApplication>
#include <QtTest>

namespace {

// The configuration the engine should read from clientConfigText(ClientConfig{}).
EngineConfig defaultConfig() {
    // Network lock, allow-lan and the direct ranges are not set here, so they keep EngineConfig's
    // own initial values. Those have to equal what the client writes by default, for example
    // "network-lock = false", or the first data row fails.
    EngineConfig config;
    config.datagramBufferSize = 4;
    config.logLevel = QStringLiteral("error");
    config.alwaysFakeIp = QStringLiteral("*");
    config.dnsServers = {QStringLiteral("8.8.8.8")};
    config.tun = {QStringLiteral("VelmoProxy Manager"), QStringLiteral("10.0.0.1"),
                  QStringLiteral("255.255.255.252"), QStringLiteral("10.0.0.2"), 1400};
    config.socks = {QStringLiteral("127.0.0.1"), 1080, QStringLiteral("velmoline"),
                    QStringLiteral("line secret"), false};
    config.directKeywords = {QStringLiteral("api.velmoproxy.example")};
    return config;
}

// The password passes through the client's writer and all other fields keep the ClientConfig
// defaults, so a caller only has to change socks.password in defaultConfig() to get the expected
// result.
QString withPassword(const QString& password) {
    ClientConfig c;
    c.password = password;
    return clientConfigText(c);
}

// The client's text with one line (counted from 1) replaced, or removed when `replacement` is null.
QString withLine(int number, const QString& replacement) {
    // The text ends with a line feed, so split() yields an empty last element and join() puts that
    // final line feed back. Line numbers therefore stay the same as in the written file.
    QStringList lines = clientConfigText(ClientConfig{}).split(u'\n');
    // isNull() is deliberate where isEmpty() might be expected: QString() removes the line and
    // moves the later ones up by one, while an empty but non-null string would leave a blank line
    // in place.
    if (replacement.isNull())
        lines.removeAt(number - 1);
    else
        lines[number - 1] = replacement;
    return lines.join(u'\n');
}

// The new line takes the number `before`, and the old line of that number and all after it move
// down by one. Inserting before 8 puts the new line at 8, directly after tun, and network-lock
// moves to 9.
QString withLineInserted(int before, const QString& line) {
    QStringList lines = clientConfigText(ClientConfig{}).split(u'\n');
    lines.insert(before - 1, line);
    return lines.join(u'\n');
}

QString withoutSection(const QString& header, int directives) {
    QStringList lines = clientConfigText(ClientConfig{}).split(u'\n');
    const qsizetype at = lines.indexOf(header);
    lines.remove(at, 1 + directives);
    return lines.join(u'\n');
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name, which then runs once per row. Renaming one of
// a pair means renaming the other.
class EngineConfigParserTest : public QObject {
    Q_OBJECT

private slots:
    void readsWhatTheClientWrites_data() {
        // QFETCH finds a column by the name of the variable it declares, so these strings must
        // match the names used in the test body. Each row has to stream its values in the order of
        // the columns.
        QTest::addColumn<QString>("text");
        QTest::addColumn<EngineConfig>("expected");

        QTest::newRow("the client's text as it is") << clientConfigText(ClientConfig{}) << defaultConfig();
        // Written out, so that a change in the client's writer cannot slip past unnoticed.
        QTest::newRow("the client's text, literally")
            << QStringLiteral("[Env]\n"
                              "DATAGRAM_BUFFER_SIZE=4\n"
                              "[General]\n"
                              "loglevel = error\n"
                              "always-fake-ip = *\n"
                              "dns-server=8.8.8.8\n"
                              "tun = VelmoProxy Manager,10.0.0.1,255.255.255.252,10.0.0.2,1400\n"
                              "[Proxy]\n"
                              "Direct = direct\n"
                              "Socks = socks,127.0.0.1,1080,username = velmoline,password = line secret,"
                              "udp-over-tcp = false\n"
                              "[Rule]\n"
                              "DOMAIN-KEYWORD,api.velmoproxy.example,Direct\n"
                              "FINAL, Socks\n")
            << defaultConfig();

        // Values are written without escaping: the password runs to the last ",udp-over-tcp = ".
        const QStringList passwords = {QStringLiteral("pa,ss"),
                                       QStringLiteral("a,udp-over-tcp = false"),
                                       QStringLiteral("x,password = y"),
                                       QStringLiteral(" spaced out "),
                                       QStringLiteral("=[Rule]#;\"'\\"),
                                       QStringLiteral("пароль,密码"),
                                       QString(255, u'p')};
        // The end of the password is searched from the right. For "a,udp-over-tcp = false" the
        // line ends in "password = a,udp-over-tcp = false,udp-over-tcp = false", and only the last
        // marker is the real option. "x,password = y" shows the other side: the user name ends at
        // the first ",password = ". Blanks around a password are part of it, and 255 one-byte
        // letters are the longest value accepted.
        for (const QString& password : passwords) {
            EngineConfig expected = defaultConfig();
            expected.socks.password = password;
            // The row name is cut to 24 characters, which keeps the 255-letter password out of the
            // test log. The full password still goes into the text and the expected value.
            QTest::addRow("password %s", qPrintable(password.left(24))) << withPassword(password) << expected;
        }
        {
            // A comma is allowed in both values at once, because the line is divided at ",password
            // = " and not at each comma: "us,er name" stays whole, and so does "p,w".
            ClientConfig c;
            c.username = QStringLiteral("us,er name");
            c.password = QStringLiteral("p,w");
            EngineConfig expected = defaultConfig();
            expected.socks.username = c.username;
            expected.socks.password = c.password;
            QTest::newRow("comma in the user name and the password") << clientConfigText(c) << expected;
        }
        {
            ClientConfig c;
            c.tunName = QStringLiteral("Home, office");
            c.mtu = 9000;
            c.port = 65535;
            c.ip = QStringLiteral("203.0.113.7");
            EngineConfig expected = defaultConfig();
            expected.tun.name = c.tunName;
            expected.tun.mtu = 9000;
            expected.socks.port = 65535;
            expected.socks.address = c.ip;
            QTest::newRow("comma in the adapter name, other numbers") << clientConfigText(c) << expected;
        }
        {
            ClientConfig c;
            c.dnsServers = {QStringLiteral("8.8.8.8"), QStringLiteral("2001:4860:4860::8888")};
            // On the way from the client to the engine the blanks around a range disappear and
            // keywords become lower case, so the expected lists differ from the input there. Order
            // is kept, and IPv4 and IPv6 entries may be mixed.
            c.directRanges = {QStringLiteral(" 172.16.0.0/12 "), QStringLiteral("fd00::/8"),
                              QStringLiteral("192.168.0.0/16")};
            c.directKeywords = {QStringLiteral("API.Velmo-Proxy.example"), QStringLiteral("cdn_host")};
            EngineConfig expected = defaultConfig();
            expected.dnsServers = c.dnsServers;
            expected.directRanges = {QStringLiteral("172.16.0.0/12"), QStringLiteral("fd00::/8"),
                                     QStringLiteral("192.168.0.0/16")};
            expected.directKeywords = {QStringLiteral("api.velmo-proxy.example"), QStringLiteral("cdn_host")};
            QTest::newRow("several servers, ranges and keywords") << clientConfigText(c) << expected;
        }
        {
            ClientConfig c;
            // Without keywords and ranges the [Rule] section holds only FINAL, which must be
            // enough.
            c.directKeywords = {};
            EngineConfig expected = defaultConfig();
            expected.directKeywords = {};
            QTest::newRow("no direct rules at all") << clientConfigText(c) << expected;
        }
        {
            EngineConfig expected = defaultConfig();
            // The client's default text has this switch off, so the value is changed in the
            // finished text. If the searched words were no longer found, replace() would do
            // nothing and the row would fail on the expected true.
            expected.socks.udpOverTcp = true;
            QTest::newRow("udp over tcp switched on")
                << clientConfigText(ClientConfig{})
                       .replace(QStringLiteral("udp-over-tcp = false"), QStringLiteral("udp-over-tcp = true"))
                << expected;
        }
        {
            EngineConfig expected = defaultConfig();
            expected.networkLock = true;
            expected.allowLan = true;
            QTest::newRow("the network lock with the LAN open")
                << clientConfigText(ClientConfig{})
                       .replace(QStringLiteral("network-lock = false\nallow-lan = false\n"),
                                QStringLiteral("network-lock = true\nallow-lan = true\n"))
                << expected;
            // Both switches are optional: a text without the two lines gives the same
            // configuration as one that sets them to false.
            QTest::newRow("the network lock left out")
                << clientConfigText(ClientConfig{})
                       .remove(QStringLiteral("network-lock = false\nallow-lan = false\n"))
                << defaultConfig();
        }
        // A line of nothing but blanks counts as blank too. chopped(1) takes off the last line
        // feed, so the text ends right after "FINAL, Socks" and that last line must still be read.
        QTest::newRow("blank lines and no final line feed")
            << QStringLiteral("\n") + clientConfigText(ClientConfig{})
                                          .replace(QStringLiteral("[Proxy]"), QStringLiteral("  \n[Proxy]\n"))
                                          .chopped(1)
            << defaultConfig();
    }

    void readsWhatTheClientWrites() {
        QFETCH(QString, text);
        QFETCH(EngineConfig, expected);
        const ConfigParseResult result = parseEngineConfig(text);
        // The error comes first so that a refused text shows the parser's own message. The next
        // check must stay ahead of the comparisons, since they dereference the optional, and a
        // failed QVERIFY leaves the function.
        QVERIFY2(result.error.isEmpty(), qPrintable(result.error));
        QVERIFY(result.config.has_value());
        // tun and socks are compared on their own first, so a difference in either is reported
        // there. The comparison of the whole configuration covers the remaining fields.
        QCOMPARE(result.config->tun, expected.tun);
        QCOMPARE(result.config->socks, expected.socks);
        QCOMPARE(*result.config, expected);
    }

    // Lines of the client's text: 1 [Env], 2 DATAGRAM_BUFFER_SIZE, 3 [General], 4 loglevel,
    // 5 always-fake-ip, 6 dns-server, 7 tun, 8 network-lock, 9 allow-lan, 10 [Proxy], 11 Direct, 12 Socks,
    // 13 [Rule], 14 DOMAIN-KEYWORD, 15 FINAL.
    void refusesAnythingElse_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");

        // All sections are missing here, and the message names [Env], so that one is looked for
        // first. Errors about something missing carry no line number, as there is no line to point
        // to.
        QTest::newRow("empty") << QString() << QStringLiteral("missing section [Env]");
        QTest::newRow("no [Proxy]") << withoutSection(QStringLiteral("[Proxy]"), 2)
                                    << QStringLiteral("missing section [Proxy]");
        QTest::newRow("no [Rule]") << withoutSection(QStringLiteral("[Rule]"), 2)
                                   << QStringLiteral("missing section [Rule]");
        QTest::newRow("no [Env]") << withoutSection(QStringLiteral("[Env]"), 1)
                                  << QStringLiteral("missing section [Env]");
        QTest::newRow("no FINAL") << withLine(15, QString())
                                  << QStringLiteral("missing the rule \"FINAL, Socks\"");
        QTest::newRow("no tun") << withLine(7, QString()) << QStringLiteral("missing tun in [General]");
        QTest::newRow("no Socks") << withLine(12, QString()) << QStringLiteral("missing Socks in [Proxy]");
        QTest::newRow("unknown directive") << withLineInserted(8, QStringLiteral("ipv6 = true"))
                                           << QStringLiteral("line 8: unknown directive in [General]");
        QTest::newRow("directive in the wrong section")
            << withLineInserted(12, QStringLiteral("loglevel = error"))
            << QStringLiteral("line 12: unknown directive in [Proxy]");
        QTest::newRow("unknown section")
            << withLineInserted(13, QStringLiteral("[Script]")) << QStringLiteral("line 13: unknown section");
        QTest::newRow("directive before any section")
            << QStringLiteral("loglevel = error\n")
            << QStringLiteral("line 1: a directive before the first section");
        // The value is a valid one, so only the repetition can be the reason for refusal. The
        // message points to the second occurrence, not the first.
        QTest::newRow("repeated directive")
            << withLineInserted(8, QStringLiteral("tun = a,10.0.0.1,255.255.255.252,10.0.0.2,1400"))
            << QStringLiteral("line 8: tun appears twice");
        // The client's text has 15 lines, so a line added at the end is number 16.
        QTest::newRow("repeated section") << clientConfigText(ClientConfig{}) + QStringLiteral("[Env]\n")
                                          << QStringLiteral("line 16: section [Env] appears twice");
        QTest::newRow("no equals sign")
            << withLine(11, QStringLiteral("Direct direct"))
            << QStringLiteral("line 11: expected a directive of the form name = value");
        QTest::newRow("windows line ends")
            << clientConfigText(ClientConfig{}).replace(u'\n', QStringLiteral("\r\n"))
            << QStringLiteral("line 1: control characters are not allowed");
        QTest::newRow("tab in a value") << withLine(4, QStringLiteral("loglevel =\terror"))
                                        << QStringLiteral("line 4: control characters are not allowed");

        QTest::newRow("network lock not a switch")
            << withLine(8, QStringLiteral("network-lock = yes"))
            << QStringLiteral("line 8: network-lock must be true or false");
        QTest::newRow("allow-lan not a switch") << withLine(9, QStringLiteral("allow-lan = 1"))
                                                << QStringLiteral("line 9: allow-lan must be true or false");
        QTest::newRow("network lock outside [General]")
            << withLineInserted(12, QStringLiteral("network-lock = true"))
            << QStringLiteral("line 12: unknown directive in [Proxy]");
        QTest::newRow("buffer size 0") << withLine(2, QStringLiteral("DATAGRAM_BUFFER_SIZE=0"))
                                       << QStringLiteral("line 2: DATAGRAM_BUFFER_SIZE must be");
        QTest::newRow("unknown log level") << withLine(4, QStringLiteral("loglevel = verbose"))
                                           << QStringLiteral("line 4: loglevel must be one of");
        QTest::newRow("fake ip for a list") << withLine(5, QStringLiteral("always-fake-ip = *.example"))
                                            << QStringLiteral("line 5: always-fake-ip supports only \"*\"");
        QTest::newRow("dns server as a name") << withLine(6, QStringLiteral("dns-server=dns.google"))
                                              << QStringLiteral("line 6: dns-server must list IP addresses");
        QTest::newRow("no dns server") << withLine(6, QStringLiteral("dns-server="))
                                       << QStringLiteral("line 6: dns-server must list IP addresses");

        const auto tun = [](const QString& value) { return withLine(7, QStringLiteral("tun = ") + value); };
        QTest::newRow("tun too short")
            << tun(QStringLiteral("10.0.0.1,255.255.255.252,10.0.0.2,1400"))
            << QStringLiteral("line 7: tun must be name,address,netmask,gateway,mtu");
        // The name here is a single blank, which counts as empty. The next row uses 256 one-byte
        // letters, one more than the 255 allowed.
        QTest::newRow("tun without a name") << tun(QStringLiteral(" ,10.0.0.1,255.255.255.252,10.0.0.2,1400"))
                                            << QStringLiteral("line 7: tun: the name must be 1 to 255 bytes");
        QTest::newRow("tun name too long")
            << tun(QString(256, u'n') + QStringLiteral(",10.0.0.1,255.255.255.252,10.0.0.2,1400"))
            << QStringLiteral("line 7: tun: the name must be 1 to 255 bytes");
        QTest::newRow("tun address short")
            << tun(QStringLiteral("n,10.0.1,255.255.255.252,10.0.0.2,1400"))
            << QStringLiteral("line 7: tun: the address must be an IPv4 address");
        QTest::newRow("tun netmask with a hole")
            << tun(QStringLiteral("n,10.0.0.1,255.0.255.0,10.0.0.2,1400"))
            << QStringLiteral("line 7: tun: the netmask must be a contiguous");
        QTest::newRow("tun netmask zero") << tun(QStringLiteral("n,10.0.0.1,0.0.0.0,10.0.0.2,1400"))
                                          << QStringLiteral("line 7: tun: the netmask must be a contiguous");
        QTest::newRow("tun gateway is the address")
            << tun(QStringLiteral("n,10.0.0.1,255.255.255.252,10.0.0.1,1400"))
            << QStringLiteral("line 7: tun: the gateway must differ");
        // 67 is one below the smallest MTU that IPv4 permits, and 65536 is one more than 16 bits
        // can hold. "+1400" would be in range as a number, but a sign is not accepted.
        QTest::newRow("tun mtu too small") << tun(QStringLiteral("n,10.0.0.1,255.255.255.252,10.0.0.2,67"))
                                           << QStringLiteral("line 7: tun: the MTU must be");
        QTest::newRow("tun mtu too large") << tun(QStringLiteral("n,10.0.0.1,255.255.255.252,10.0.0.2,65536"))
                                           << QStringLiteral("line 7: tun: the MTU must be");
        QTest::newRow("tun mtu signed") << tun(QStringLiteral("n,10.0.0.1,255.255.255.252,10.0.0.2,+1400"))
                                        << QStringLiteral("line 7: tun: the MTU must be");

        QTest::newRow("Direct elsewhere") << withLine(11, QStringLiteral("Direct = reject"))
                                          << QStringLiteral("line 11: Direct must be \"direct\"");
        const auto socks = [](const QString& value) {
            return withLine(12, QStringLiteral("Socks = ") + value);
        };
        QTest::newRow("socks as http")
            << socks(QStringLiteral("http,127.0.0.1,1080,username = u,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks must be socks,address,port");
        QTest::newRow("socks without udp-over-tcp")
            << socks(QStringLiteral("socks,127.0.0.1,1080,username = u,password = p"))
            << QStringLiteral("line 12: Socks must be socks,address,port");
        QTest::newRow("socks without a user name")
            << socks(QStringLiteral("socks,127.0.0.1,1080,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks must be socks,address,port");
        QTest::newRow("socks address of three parts")
            << socks(QStringLiteral("socks,1.2.3,1080,username = u,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks: the address must be an IPv4 address");
        QTest::newRow("socks address as a name")
            << socks(
                   QStringLiteral("socks,proxy.example,1080,username = u,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks: the address must be an IPv4 address");
        QTest::newRow("socks address part over 255")
            << socks(QStringLiteral("socks,1.2.3.256,1080,username = u,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks: the address must be an IPv4 address");
        QTest::newRow("socks port 0")
            << socks(QStringLiteral("socks,127.0.0.1,0,username = u,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks: the port must be");
        QTest::newRow("socks port 99999")
            << socks(QStringLiteral("socks,127.0.0.1,99999,username = u,password = p,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks: the port must be");
        QTest::newRow("socks empty password")
            << socks(QStringLiteral("socks,127.0.0.1,1080,username = u,password = ,udp-over-tcp = false"))
            << QStringLiteral("line 12: Socks: the password must be 1 to 255 bytes");
        // The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each make 256,
        // one too many, although 128 characters look well within 255.
        QTest::newRow("socks password over 255 bytes")
            << withPassword(QString(128, QChar(0x00e9)))
            << QStringLiteral("line 12: Socks: the password must be 1 to 255 bytes");
        QTest::newRow("socks udp-over-tcp unknown")
            << socks(QStringLiteral("socks,127.0.0.1,1080,username = u,password = p,udp-over-tcp = maybe"))
            << QStringLiteral("line 12: Socks: udp-over-tcp must be true or false");

        const auto rule = [](const QString& line) { return withLine(14, line); };
        QTest::newRow("range of blanks") << rule(QStringLiteral("IP-CIDR,,Direct"))
                                         << QStringLiteral("line 14: IP-CIDR needs an address range");
        QTest::newRow("range without prefix") << rule(QStringLiteral("IP-CIDR,10.0.0.0,Direct"))
                                              << QStringLiteral("line 14: IP-CIDR needs an address range");
        QTest::newRow("range prefix 33") << rule(QStringLiteral("IP-CIDR,10.0.0.0/33,Direct"))
                                         << QStringLiteral("line 14: IP-CIDR needs an address range");
        // Direct is the only target a range may have, and nothing may follow it. Traffic that no
        // rule matches goes to Socks through FINAL anyway.
        QTest::newRow("range through the line")
            << rule(QStringLiteral("IP-CIDR,10.0.0.0/8,Socks"))
            << QStringLiteral("line 14: IP-CIDR must be IP-CIDR,value,Direct");
        QTest::newRow("range with an option")
            << rule(QStringLiteral("IP-CIDR,10.0.0.0/8,Direct,no-resolve"))
            << QStringLiteral("line 14: IP-CIDR must be IP-CIDR,value,Direct");
        QTest::newRow("keyword with a blank")
            << rule(QStringLiteral("DOMAIN-KEYWORD,api host,Direct"))
            << QStringLiteral("line 14: DOMAIN-KEYWORD needs a part of a host name");
        QTest::newRow("keyword empty")
            << rule(QStringLiteral("DOMAIN-KEYWORD, ,Direct"))
            << QStringLiteral("line 14: DOMAIN-KEYWORD needs a part of a host name");
        QTest::newRow("other rule type") << rule(QStringLiteral("DOMAIN-SUFFIX,example,Direct"))
                                         << QStringLiteral("line 14: unknown rule");
        QTest::newRow("final to direct") << withLine(15, QStringLiteral("FINAL, Direct"))
                                         << QStringLiteral("line 15: FINAL must be \"FINAL, Socks\"");
        QTest::newRow("rule after final")
            << clientConfigText(ClientConfig{}) + QStringLiteral("IP-CIDR,10.0.0.0/8,Direct\n")
            << QStringLiteral("line 16: a rule after FINAL");
    }

    void refusesAnythingElse() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const ConfigParseResult result = parseEngineConfig(text);
        // A refused text must not hand over a partly filled configuration. On a mismatch in the
        // message, the text received is printed after "got: ".
        QVERIFY(!result.config.has_value());
        QVERIFY2(result.error.startsWith(error), qPrintable(QStringLiteral("got: ") + result.error));
    }

    // A password broken over lines lands wherever the line break puts it; the error names the place,
    // never the text.
    // (The client refuses to write such a password; the engine must not rely on that.)
    // What the engine would send back into its own adapter is refused when the file is read: the line
    // or the resolver inside the adapter's range or the fake range, a resolver on loopback, a Direct
    // range that shares even one address with any of them (a range around the adapter's as much as one
    // inside it). Ranges beside them stay allowed.
    void refusesSelfLoops_data() {
        // Here the error column is the complete message, unlike in refusesAnythingElse_data(). An
        // empty error means that the text must be accepted.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("error");

        const QString adapter = QStringLiteral("inside the adapter's range 10.0.0.0/30");
        const QString fake = QStringLiteral("the fake address range 198.18.0.0/15");
        const auto line = [&](const QString& address) {
            ClientConfig c;
            c.ip = address;
            return clientConfigText(c);
        };
        const auto resolver = [&](const QString& address) {
            ClientConfig c;
            // The address under test comes second, after a resolver that is allowed, so the row
            // also shows that the check goes beyond the first entry.
            c.dnsServers = {QStringLiteral("8.8.8.8"), address};
            return clientConfigText(c);
        };
        const auto range = [&](const QString& text) {
            ClientConfig c;
            c.directRanges = {QStringLiteral("192.168.0.0/16"), text};
            return clientConfigText(c);
        };
        const QString lineError =
            QStringLiteral("line 12: Socks: the address %1 lies %2 or %3; the engine would "
                           "send the line's traffic back into its own adapter");
        const QString dnsError =
            QStringLiteral("line 6: dns-server: %1 lies %2, %3 or loopback; queries to it "
                           "would come back into the adapter");
        const QString rangeError = QStringLiteral("line 15: the rule IP-CIDR,%1,Direct overlaps %2; Direct "
                                                  "traffic to it would come back into the adapter or stay on "
                                                  "this machine");

        QTest::newRow("line on the adapter's gateway")
            << line(QStringLiteral("10.0.0.2")) << lineError.arg(QStringLiteral("10.0.0.2"), adapter, fake);
        QTest::newRow("line on the adapter's broadcast")
            << line(QStringLiteral("10.0.0.3")) << lineError.arg(QStringLiteral("10.0.0.3"), adapter, fake);
        QTest::newRow("line on a fake address") << line(QStringLiteral("198.19.0.7"))
                                                << lineError.arg(QStringLiteral("198.19.0.7"), adapter, fake);
        QTest::newRow("line just past the adapter's range") << line(QStringLiteral("10.0.0.4")) << QString();
        QTest::newRow("line on loopback") << line(QStringLiteral("127.0.0.1")) << QString();

        QTest::newRow("resolver on the adapter") << resolver(QStringLiteral("10.0.0.1"))
                                                 << dnsError.arg(QStringLiteral("10.0.0.1"), adapter, fake);
        QTest::newRow("resolver on loopback") << resolver(QStringLiteral("127.0.0.53"))
                                              << dnsError.arg(QStringLiteral("127.0.0.53"), adapter, fake);
        QTest::newRow("resolver on IPv6 loopback")
            << resolver(QStringLiteral("::1")) << dnsError.arg(QStringLiteral("::1"), adapter, fake);
        QTest::newRow("resolver on a fake address")
            << resolver(QStringLiteral("198.18.0.1"))
            << dnsError.arg(QStringLiteral("198.18.0.1"), adapter, fake);
        QTest::newRow("resolver on the LAN") << resolver(QStringLiteral("192.168.1.1")) << QString();

        const QString adapterRange = QStringLiteral("the adapter's range 10.0.0.0/30");
        const QString fakeRange = QStringLiteral("the fake address range 198.18.0.0/15");
        const QString loopback = QStringLiteral("loopback 127.0.0.0/8");
        const QList<std::pair<const char*, QString>> overlapping = {
            {"10.0.0.2/31", adapterRange},    // inside the adapter's
            {"10.0.0.0/30", adapterRange},    // equal to it
            {"10.0.0.0/8", adapterRange},     // around it: a LAN in 10/8 that holds the adapter
            {"10.0.0.3/32", adapterRange},    // its broadcast address alone
            {"0.0.0.0/0", adapterRange},      // everything
            {"198.18.0.0/16", fakeRange},     // inside the fake range
            {"198.0.0.0/8", fakeRange},       // around it
            {"198.19.255.255/32", fakeRange}, // its last address
            {"127.0.0.0/8", loopback},        // loopback itself
            {"127.0.0.1/32", loopback},       // one loopback address
            {"126.0.0.0/7", loopback},        // around loopback
            {"::1/128", QStringLiteral("loopback ::1")},
            {"::/0", QStringLiteral("loopback ::1")},
            {"::/127", QStringLiteral("loopback ::1")},
        };
        for (const auto& [text, what] : overlapping) {
            const QString cidr = QString::fromLatin1(text);
            QTest::addRow("Direct %s overlaps", text) << range(cidr) << rangeError.arg(cidr, what);
        }
        for (const char* text : {"10.0.0.4/30", "10.1.0.0/16", "9.0.0.0/8", "198.20.0.0/14", "198.16.0.0/15",
                                 "126.0.0.0/8", "128.0.0.0/8", "fd00::/8", "::2/128", "2000::/3"}) {
            QTest::addRow("Direct %s beside them", text) << range(QString::fromLatin1(text)) << QString();
        }
    }
    void refusesSelfLoops() {
        QFETCH(QString, text);
        QFETCH(QString, error);
        const ConfigParseResult result = parseEngineConfig(text);
        QCOMPARE(result.error, error);
        // Exactly one of the two is present: a configuration with an empty error, or an error
        // without a configuration.
        QCOMPARE(result.config.has_value(), error.isEmpty());
    }

    void errorsNeverQuoteTheSecret_data() {
        QTest::addColumn<QString>("text");
        const auto spilled = [](const QString& password) {
            return clientConfigText(ClientConfig{}).replace(QStringLiteral("line secret"), password);
        };
        QTest::newRow("password with a line break") << spilled(QStringLiteral("Top\nSecretPart"));
        QTest::newRow("password opening a section") << spilled(QStringLiteral("x\n[SecretPart]"));
        // The escape ends before P because P is not a hexadecimal digit. A letter from A to F in
        // that place would be read as part of the character code.
        QTest::newRow("password with a control character") << spilled(QStringLiteral("Secret\x01Part"));
        // The password is well formed here and the address is at fault, so the message is about
        // another field of a line that also holds the secret.
        QTest::newRow("password in a broken line") << withLine(
            12, QStringLiteral(
                    "Socks = socks,1.2.3,1080,username = u,password = SecretPart,udp-over-tcp = false"));
    }

    void errorsNeverQuoteTheSecret() {
        QFETCH(QString, text);
        const ConfigParseResult result = parseEngineConfig(text);
        QVERIFY(!result.config.has_value());
        QVERIFY(!result.error.isEmpty());
        // The search is case-sensitive, so a new row must contain "Secret" with a capital S for
        // this check to mean anything. The default "line secret" would not be found.
        QVERIFY2(!result.error.contains(QStringLiteral("Secret")), qPrintable(result.error));
    }
};

// The tests need no window system, so the generated main() sets up a QCoreApplication only. The
// .moc file is included after the class because Q_OBJECT is used in a .cpp file, and the
// meta-object code needs the full class definition.
QTEST_GUILESS_MAIN(EngineConfigParserTest)
#include "engine_config_parser_test.moc"
