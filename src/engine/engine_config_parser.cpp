/*
 * Turns configuration text into an EngineConfig, or into the message of the first error found.
 * Parser::run feeds the lines in order to parseLine, which switches section on a header and
 * otherwise hands the line to parseDirective or parseRule. These check each value and store it in
 * the shared config_, noting the line numbers that later checks will need. After the last line
 * checkComplete looks for missing parts, and then checkNoSelfLoops compares the addresses with
 * each other; that order matters, because the second check relies on values the first has proved
 * present.
 */
#include "engine_config_parser.h"

#include <QSet>
#include <QtAlgorithms>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

enum class Section { None, Env, General, Proxy, Rule };

// inet_pton is strict: four dotted decimal parts, no leading zeros, no blanks. A character outside
// Latin-1 turns into "?", which it refuses as well.
bool isIpv4(const QString& text) {
    in_addr address{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &address) == 1;
}

bool isIpv6(const QString& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.toLatin1().constData(), &address) == 1;
}

std::optional<quint32> ipv4Value(const QString& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    return ntohl(address.s_addr);
}

// Digits only, no sign, no blanks.
std::optional<int> wholeNumber(const QString& text, int low, int high) {
    // Six digits reach 999999 at most, so toInt below cannot overflow.
    if (text.isEmpty() || text.size() > 6)
        return std::nullopt;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    const int value = text.toInt();
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

bool isContiguousMask(quint32 mask) {
    return mask != 0 && (~mask & (~mask + 1)) == 0;
}

bool isCidrRange(const QString& text) {
    // Splits at the first slash, so a second one ends up in the prefix, where wholeNumber refuses
    // it. Host bits in the address are accepted.
    const qsizetype slash = text.indexOf(u'/');
    if (slash < 0)
        return false;
    const QString address = text.left(slash);
    const QString prefix = text.mid(slash + 1);
    if (isIpv4(address))
        return wholeNumber(prefix, 0, 32).has_value();
    if (isIpv6(address))
        return wholeNumber(prefix, 0, 128).has_value();
    return false;
}

// Host-name characters, and any letter for internationalised names; no blanks, no punctuation that a
// name cannot hold.
bool isHostKeyword(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (!(c.isLetterOrNumber() || c == u'-' || c == u'.' || c == u'_'))
            return false;
    }
    return true;
}

// An IPv4 range as its first address and prefix length.
struct Ipv4Range {
    // In host order, and it may carry host bits: ipv4Range stores the address as written, so
    // contains and text mask it themselves.
    quint32 network = 0;
    int prefix = 32;

    bool contains(const Ipv4Range& inner) const {
        // Prefix 0 has its own case because a shift by 32 is undefined for a 32-bit value.
        const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
        return inner.prefix >= prefix && (inner.network & mask) == (network & mask);
    }
    // Two ranges share an address exactly when one holds the other.
    bool overlaps(const Ipv4Range& other) const { return contains(other) || other.contains(*this); }
    QString text() const {
        const quint32 first = prefix == 0 ? 0 : network & (~quint32(0) << (32 - prefix));
        return QStringLiteral("%1.%2.%3.%4/%5")
            .arg(first >> 24)
            .arg((first >> 16) & 0xff)
            .arg((first >> 8) & 0xff)
            .arg(first & 0xff)
            .arg(prefix);
    }
};

constexpr Ipv4Range kLoopbackRange{0x7f000000, 8};
// The fake addresses the engine hands out, 198.18.0.0/15: they are routed into the adapter too.
constexpr Ipv4Range kFakeRange{0xc6120000, 15};

// Takes a range or a bare address, which counts as a /32. IPv6 text gives nothing, and
// checkNoSelfLoops uses that to tell the two families apart.
std::optional<Ipv4Range> ipv4Range(const QString& text) {
    const qsizetype slash = text.indexOf(u'/');
    const std::optional<quint32> address = ipv4Value(slash < 0 ? text : text.left(slash));
    const std::optional<int> prefix = slash < 0 ? 32 : wholeNumber(text.mid(slash + 1), 0, 32);
    if (!address || !prefix)
        return std::nullopt;
    return Ipv4Range{*address, *prefix};
}

// Whether an IPv6 address, or a range of them, holds ::1, IPv6's only loopback address.
bool holdsIpv6Loopback(const QString& text) {
    const qsizetype slash = text.indexOf(u'/');
    const std::optional<int> prefix = slash < 0 ? 128 : wholeNumber(text.mid(slash + 1), 0, 128);
    in6_addr address{};
    // IPv4 text fails here and gives false, so callers may pass addresses of either family.
    if (!prefix ||
        inet_pton(AF_INET6, (slash < 0 ? text : text.left(slash)).toLatin1().constData(), &address) != 1)
        return false;
    // ::1 is 127 zero bits and a one: the range holds it when its first prefix bits match those.
    for (int bit = 0; bit < *prefix; ++bit) {
        // Bits are counted from the left, as prefixes are: bit 0 is the top bit of the first byte,
        // bit 127 the lowest bit of byte 15.
        const bool set = (address.s6_addr[bit / 8] >> (7 - bit % 8)) & 1;
        if (set != (bit == 127))
            return false;
    }
    return true;
}

bool fitsLoginField(const QString& text) {
    // Counts UTF-8 bytes, not characters: a name of 200 two-byte letters is 400 bytes and does not
    // fit.
    const qsizetype bytes = text.toUtf8().size();
    return bytes >= 1 && bytes <= 255;
}

// Good for one run only: the configuration, the sets of names seen and the current section build
// up in its members and are not reset.
class Parser {
public:
    ConfigParseResult run(QStringView text) {
        // split keeps empty lines, so index + 1 is the line's number in the text.
        const QList<QStringView> lines = text.split(u'\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            lineNumber_ = int(i + 1);
            if (!parseLine(lines[i].toString()))
                return {std::nullopt, error_};
        }
        // Zero makes fail leave out the line number, as a missing section or directive has no line
        // to point to.
        lineNumber_ = 0;
        // checkNoSelfLoops dereferences the parsed adapter and Socks addresses without testing
        // them, so it may run only once checkComplete has found both directives.
        if (!checkComplete() || !checkNoSelfLoops())
            return {std::nullopt, error_};
        return {config_, {}};
    }

private:
    // Returns false so that a check can record its message and give up in one statement. Callers
    // must pass the false on at once, or a later failure would overwrite the message.
    bool fail(const QString& message) {
        error_ = lineNumber_ > 0 ? QStringLiteral("line %1: %2").arg(lineNumber_).arg(message) : message;
        return false;
    }

    bool parseLine(const QString& line) {
        // Runs on the untrimmed line, so a tab or a carriage return at its end is refused as well,
        // though trimming would have removed it.
        for (QChar c : line) {
            if (c.category() == QChar::Other_Control)
                return fail(QStringLiteral("control characters are not allowed"));
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            return true;
        // Tested before the section is looked at, so a line starting with a bracket is a header
        // wherever it stands.
        if (trimmed.startsWith(u'['))
            return enterSection(trimmed);
        switch (section_) {
        case Section::None:
            return fail(QStringLiteral("a directive before the first section"));
        case Section::Env:
        case Section::General:
        case Section::Proxy:
            return parseDirective(trimmed);
        case Section::Rule:
            return parseRule(trimmed);
        }
        return false;
    }

    bool enterSection(const QString& header) {
        static const QList<std::pair<QString, Section>> known = {
            {QStringLiteral("[Env]"), Section::Env},
            {QStringLiteral("[General]"), Section::General},
            {QStringLiteral("[Proxy]"), Section::Proxy},
            {QStringLiteral("[Rule]"), Section::Rule}};
        // Headers must match exactly, letter case included. Sections may come in any order, but
        // each only once.
        for (const auto& [name, section] : known) {
            if (header != name)
                continue;
            if (seenSections_.contains(name))
                return fail(QStringLiteral("section %1 appears twice").arg(name));
            seenSections_.insert(name);
            section_ = section;
            return true;
        }
        return fail(QStringLiteral("unknown section"));
    }

    bool parseDirective(const QString& line) {
        // Splits at the first equals sign, so the value may hold more of them, as the one of Socks
        // does.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(QStringLiteral("expected a directive of the form name = value"));
        const QString name = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        const QString where = sectionName();
        if (!allowedIn(name))
            return fail(QStringLiteral("unknown directive in %1").arg(where));
        // The set holds bare names without their section, which is enough because allowedIn
        // accepts no name in two sections.
        if (seenDirectives_.contains(name))
            return fail(QStringLiteral("%1 appears twice").arg(name));
        seenDirectives_.insert(name);

        if (name == u"DATAGRAM_BUFFER_SIZE")
            return readDatagramBufferSize(value);
        if (name == u"loglevel")
            return readLogLevel(value);
        if (name == u"always-fake-ip")
            return readAlwaysFakeIp(value);
        if (name == u"dns-server")
            return readDnsServers(value);
        if (name == u"tun")
            return readTun(value);
        if (name == u"network-lock")
            return readSwitch(name, value, config_.networkLock);
        if (name == u"allow-lan")
            return readSwitch(name, value, config_.allowLan);
        // Nothing is stored for Direct; the line has to be there, with this one value.
        if (name == u"Direct")
            return value == u"direct" || fail(QStringLiteral("Direct must be \"direct\""));
        // Only Socks is left here: allowedIn has turned away unknown names and the others have
        // returned above. A name added to allowedIn needs its own branch before this line, or its
        // value would be read as a Socks line.
        return readSocks(value);
    }

    QString sectionName() const {
        switch (section_) {
        case Section::Env:
            return QStringLiteral("[Env]");
        case Section::General:
            return QStringLiteral("[General]");
        case Section::Proxy:
            return QStringLiteral("[Proxy]");
        case Section::Rule:
            return QStringLiteral("[Rule]");
        case Section::None:
            break;
        }
        return {};
    }

    bool allowedIn(const QString& name) const {
        switch (section_) {
        case Section::Env:
            return name == u"DATAGRAM_BUFFER_SIZE";
        case Section::General:
            return name == u"loglevel" || name == u"always-fake-ip" || name == u"dns-server" ||
                   name == u"tun" || name == u"network-lock" || name == u"allow-lan";
        case Section::Proxy:
            return name == u"Direct" || name == u"Socks";
        default:
            return false;
        }
    }

    bool readDatagramBufferSize(const QString& value) {
        const std::optional<int> size = wholeNumber(value, 1, 1024);
        if (!size)
            return fail(QStringLiteral("DATAGRAM_BUFFER_SIZE must be a whole number from 1 to 1024"));
        config_.datagramBufferSize = *size;
        return true;
    }

    bool readLogLevel(const QString& value) {
        static const QStringList levels = {QStringLiteral("off"),   QStringLiteral("error"),
                                           QStringLiteral("warn"),  QStringLiteral("info"),
                                           QStringLiteral("debug"), QStringLiteral("trace")};
        if (!levels.contains(value))
            return fail(QStringLiteral("loglevel must be one of %1").arg(levels.join(QStringLiteral(", "))));
        config_.logLevel = value;
        return true;
    }

    bool readSwitch(const QString& name, const QString& value, bool& target) {
        if (value != u"true" && value != u"false")
            return fail(QStringLiteral("%1 must be true or false").arg(name));
        target = value == u"true";
        return true;
    }

    bool readAlwaysFakeIp(const QString& value) {
        if (value != u"*")
            return fail(QStringLiteral("always-fake-ip supports only \"*\""));
        config_.alwaysFakeIp = value;
        return true;
    }

    bool readDnsServers(const QString& value) {
        // Kept for checkNoSelfLoops, which runs after the last line but must still name this one.
        dnsServerLine_ = lineNumber_;
        const QStringList servers = value.split(u',');
        // An empty item is no address, so a trailing comma or an empty value fails.
        for (const QString& server : servers) {
            const QString address = server.trimmed();
            if (!isIpv4(address) && !isIpv6(address))
                return fail(QStringLiteral("dns-server must list IP addresses separated by commas"));
            config_.dnsServers.append(address);
        }
        return true;
    }

    // The adapter's name comes first and may itself hold commas; the four values after it do not.
    bool readTun(const QString& value) {
        QStringList parts = value.split(u',');
        if (parts.size() < 5)
            return fail(QStringLiteral("tun must be name,address,netmask,gateway,mtu"));
        TunSettings& tun = config_.tun;
        const QString mtu = parts.takeLast().trimmed();
        tun.gateway = parts.takeLast().trimmed();
        tun.netmask = parts.takeLast().trimmed();
        tun.address = parts.takeLast().trimmed();
        tun.name = parts.join(u',').trimmed();
        // The kernel keeps an interface alias of at most 255 bytes.
        if (tun.name.isEmpty() || tun.name.toUtf8().size() > 255)
            return fail(QStringLiteral("tun: the name must be 1 to 255 bytes"));
        if (!isIpv4(tun.address))
            return fail(QStringLiteral("tun: the address must be an IPv4 address"));
        const std::optional<quint32> mask = ipv4Value(tun.netmask);
        // checkNoSelfLoops counts the mask's one bits to get a prefix length, which is right only
        // for a contiguous mask.
        if (!mask || !isContiguousMask(*mask))
            return fail(QStringLiteral("tun: the netmask must be a contiguous IPv4 netmask"));
        if (!isIpv4(tun.gateway))
            return fail(QStringLiteral("tun: the gateway must be an IPv4 address"));
        // Comparing the text is enough, since isIpv4 accepts a single spelling of each address.
        if (tun.gateway == tun.address)
            return fail(QStringLiteral("tun: the gateway must differ from the address"));
        const std::optional<int> mtuValue = wholeNumber(mtu, 68, 65535);
        if (!mtuValue)
            return fail(QStringLiteral("tun: the MTU must be a whole number from 68 to 65535"));
        tun.mtu = *mtuValue;
        return true;
    }

    // Reads a fixed shape by searching for its key texts, blanks included, instead of splitting at
    // commas, because the user name and the password may contain commas themselves.
    bool readSocks(const QString& value) {
        const QString shape = QStringLiteral(
            "Socks must be socks,address,port,username = name,password = secret,udp-over-tcp = false");
        static const QString head = QStringLiteral("socks,");
        static const QString userKey = QStringLiteral("username = ");
        static const QString passwordKey = QStringLiteral(",password = ");
        static const QString udpKey = QStringLiteral(",udp-over-tcp = ");
        if (!value.startsWith(head))
            return fail(shape);
        const qsizetype addressEnd = value.indexOf(u',', head.size());
        const qsizetype portEnd = addressEnd < 0 ? -1 : value.indexOf(u',', addressEnd + 1);
        // An index of 0 means that the user key follows the port's comma directly.
        if (portEnd < 0 || QStringView(value).mid(portEnd + 1).indexOf(userKey) != 0)
            return fail(shape);
        const qsizetype userStart = portEnd + 1 + userKey.size();
        // The user name ends at the first password key, the password at the last udp key.
        // "username = a,b,password = c,d,udp-over-tcp = false" thus gives "a,b" and "c,d". A user
        // name cannot contain the password key, but a password may contain either key text.
        const qsizetype passwordKeyAt = value.indexOf(passwordKey, userStart);
        const qsizetype udpKeyAt = value.lastIndexOf(udpKey);
        // Also covers a missing udp key, where the index is -1, and one that stands before the
        // password begins. An empty password passes here and is refused by fitsLoginField.
        if (passwordKeyAt < 0 || udpKeyAt < passwordKeyAt + passwordKey.size())
            return fail(shape);

        socksLine_ = lineNumber_;
        SocksSettings& socks = config_.socks;
        socks.address = value.mid(head.size(), addressEnd - head.size()).trimmed();
        const QString port = value.mid(addressEnd + 1, portEnd - addressEnd - 1).trimmed();
        // Unlike the address and the port, the login fields are not trimmed, since blanks in them
        // count.
        socks.username = value.mid(userStart, passwordKeyAt - userStart);
        const qsizetype passwordStart = passwordKeyAt + passwordKey.size();
        socks.password = value.mid(passwordStart, udpKeyAt - passwordStart);
        const QString udpOverTcp = value.mid(udpKeyAt + udpKey.size());

        if (!isIpv4(socks.address))
            return fail(QStringLiteral("Socks: the address must be an IPv4 address"));
        const std::optional<int> portValue = wholeNumber(port, 1, 65535);
        if (!portValue)
            return fail(QStringLiteral("Socks: the port must be a whole number from 1 to 65535"));
        // The range check above makes this narrowing lossless.
        socks.port = quint16(*portValue);
        // RFC 1929 carries each in one length byte and needs at least one byte.
        if (!fitsLoginField(socks.username))
            return fail(QStringLiteral("Socks: the user name must be 1 to 255 bytes"));
        if (!fitsLoginField(socks.password))
            return fail(QStringLiteral("Socks: the password must be 1 to 255 bytes"));
        if (udpOverTcp != u"false" && udpOverTcp != u"true")
            return fail(QStringLiteral("Socks: udp-over-tcp must be true or false"));
        socks.udpOverTcp = udpOverTcp == u"true";
        return true;
    }

    bool parseRule(const QString& line) {
        // FINAL matches every destination, so a rule behind it could never apply.
        if (hasFinal_)
            return fail(QStringLiteral("a rule after FINAL"));
        QStringList parts = line.split(u',');
        for (QString& part : parts)
            part = part.trimmed();
        // split returns at least one part even for a line without commas, so first has something
        // to return.
        const QString type = parts.first();
        if (type == u"FINAL") {
            if (parts.size() != 2 || parts[1] != u"Socks")
                return fail(QStringLiteral("FINAL must be \"FINAL, Socks\""));
            hasFinal_ = true;
            return true;
        }
        if (type != u"IP-CIDR" && type != u"DOMAIN-KEYWORD")
            return fail(QStringLiteral("unknown rule"));
        if (parts.size() != 3 || parts[2] != u"Direct")
            return fail(QStringLiteral("%1 must be %1,value,Direct").arg(type));
        if (type == u"IP-CIDR") {
            if (!isCidrRange(parts[1]))
                return fail(QStringLiteral("IP-CIDR needs an address range such as 10.0.0.0/8"));
            config_.directRanges.append(parts[1]);
            // Appended together with the range, so that the same index in both lists belongs to
            // the same rule.
            directRangeLines_.append(lineNumber_);
            return true;
        }
        if (!isHostKeyword(parts[1]))
            return fail(QStringLiteral("DOMAIN-KEYWORD needs a part of a host name"));
        config_.directKeywords.append(parts[1].toLower());
        return true;
    }

    bool checkComplete() {
        // network-lock and allow-lan are not listed: when they are missing, both keep their
        // default of false.
        static const QList<std::pair<QString, QStringList>> required = {
            {QStringLiteral("[Env]"), {QStringLiteral("DATAGRAM_BUFFER_SIZE")}},
            {QStringLiteral("[General]"),
             {QStringLiteral("loglevel"), QStringLiteral("always-fake-ip"), QStringLiteral("dns-server"),
              QStringLiteral("tun")}},
            {QStringLiteral("[Proxy]"), {QStringLiteral("Direct"), QStringLiteral("Socks")}}};
        for (const auto& [section, names] : required) {
            if (!seenSections_.contains(section))
                return fail(QStringLiteral("missing section %1").arg(section));
            for (const QString& name : names) {
                if (!seenDirectives_.contains(name))
                    return fail(QStringLiteral("missing %1 in %2").arg(name, section));
            }
        }
        // Checked apart from the table because [Rule] holds rules, not named directives; its one
        // required entry is tracked by hasFinal_.
        if (!seenSections_.contains(QStringLiteral("[Rule]")))
            return fail(QStringLiteral("missing section [Rule]"));
        if (!hasFinal_)
            return fail(QStringLiteral("missing the rule \"FINAL, Socks\""));
        return true;
    }

    // Traffic the engine itself sends to the line, to the resolver or to a Direct destination leaves on
    // its marked sockets by the main table. Sent to an address inside the adapter's own range or the
    // fake range, it would enter the adapter and come back to the engine, round and round. A resolver
    // or a Direct range on loopback is refused too: a local resolver sends its own queries out unmarked,
    // into the adapter and back to the engine, and a Direct rule for loopback only hides that mistake.
    // A line on loopback stays allowed (demo lines and the tests' local servers live there): the engine
    // reaches it over lo, outside the adapter.
    bool checkNoSelfLoops() {
        const Ipv4Range adapter{*ipv4Value(config_.tun.address),
                                int(qPopulationCount(*ipv4Value(config_.tun.netmask)))};
        // Asks for containment, which for the single addresses passed in here is the same as
        // overlap.
        const auto loops = [&](const Ipv4Range& range, bool loopbackToo) {
            return adapter.contains(range) || kFakeRange.contains(range) ||
                   (loopbackToo && kLoopbackRange.contains(range));
        };
        const QString where = QStringLiteral("inside the adapter's range %1 or the fake address range %2")
                                  .arg(adapter.text(), kFakeRange.text());
        const QString whereOrLoopback =
            QStringLiteral("inside the adapter's range %1, the fake address range %2 or loopback")
                .arg(adapter.text(), kFakeRange.text());
        // Points fail back at the line where the value stood, since all lines have been read by
        // now.
        lineNumber_ = socksLine_;
        if (loops(*ipv4Range(config_.socks.address), false))
            return fail(QStringLiteral("Socks: the address %1 lies %2; the engine would send the line's "
                                       "traffic back into its own adapter")
                            .arg(config_.socks.address, where));
        lineNumber_ = dnsServerLine_;
        for (const QString& server : std::as_const(config_.dnsServers)) {
            // Empty for an IPv6 server, which is then tested only against ::1.
            const std::optional<Ipv4Range> range = ipv4Range(server);
            if ((range && loops(*range, true)) || holdsIpv6Loopback(server))
                return fail(QStringLiteral("dns-server: %1 lies %2; queries to it would come back into the "
                                           "adapter")
                                .arg(server, whereOrLoopback));
        }
        // A Direct range is refused as soon as it shares one address with those ranges, not only when it
        // lies inside them: Direct traffic takes the main table, where the adapter's network still leads
        // into the adapter, so a range such as 10.0.0.0/8 around an adapter in 10.0.0.0/30 would send a
        // single connection to 10.0.0.2 round and round.
        const QList<std::pair<Ipv4Range, QString>> reserved = {
            {adapter, QStringLiteral("the adapter's range %1").arg(adapter.text())},
            {kFakeRange, QStringLiteral("the fake address range %1").arg(kFakeRange.text())},
            {kLoopbackRange, QStringLiteral("loopback %1").arg(kLoopbackRange.text())}};
        for (qsizetype i = 0; i < config_.directRanges.size(); ++i) {
            lineNumber_ = directRangeLines_.value(i);
            const QString& text = config_.directRanges[i];
            const auto refuse = [&](const QString& what) {
                return fail(QStringLiteral("the rule IP-CIDR,%1,Direct overlaps %2; Direct traffic to it "
                                           "would come back into the adapter or stay on this machine")
                                .arg(text, what));
            };
            // Must come before the IPv4 conversion, because an IPv6 range leaves the loop step
            // there without another test.
            if (holdsIpv6Loopback(text))
                return refuse(QStringLiteral("loopback ::1"));
            const std::optional<Ipv4Range> range = ipv4Range(text);
            if (!range)
                continue;
            for (const auto& [forbidden, what] : reserved) {
                if (range->overlaps(forbidden))
                    return refuse(what);
            }
        }
        lineNumber_ = 0;
        return true;
    }

    EngineConfig config_;
    int socksLine_ = 0;
    int dnsServerLine_ = 0;
    // Same length and order as config_.directRanges.
    QList<int> directRangeLines_;
    Section section_ = Section::None;
    QSet<QString> seenSections_;
    QSet<QString> seenDirectives_;
    bool hasFinal_ = false;
    // Counts from 1 while lines are read; 0 stands for an error that belongs to no line.
    int lineNumber_ = 0;
    QString error_;
};

} // namespace

ConfigParseResult parseEngineConfig(QStringView text) {
    // A new Parser for each call, so nothing seen in one text counts as a duplicate in the next.
    return Parser().run(text);
}
