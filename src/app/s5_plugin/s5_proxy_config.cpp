/*
 * Renders a proxy configuration as the engine's line-based text, section by section from [Env] to
 * [Rule]. Text values taken from the configuration pass through checked() first, which throws on a
 * control character, so a value cannot break its line in two. An exception leaves no partial text,
 * since the result is returned only at the end.
 */
#include "s5_plugin/s5_proxy_config.h"

#include <algorithm>

namespace {

// The line and paragraph separators have Unicode categories of their own, so the control category
// alone would miss them.
bool isControl(QChar c) {
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
           c == QChar::ParagraphSeparator;
}

// Returns its own argument by reference for inline use; a temporary such as range.trimmed() lives
// until the full expression ends, which covers the concatenation.
const QString& checked(const QString& value, const char* what) {
    if (std::any_of(value.begin(), value.end(), isControl))
        throw S5ConfigError(std::string("The engine configuration cannot hold the ") + what +
                            ": it contains a control character");
    return value;
}

QStringList checked(const QStringList& values, const char* what) {
    for (const QString& value : values)
        checked(value, what);
    return values;
}

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

} // namespace

QString s5ConfigText(const S5ProxyConfig& config) {
    if (config.password.isEmpty())
        throw S5ConfigError("The engine configuration cannot hold the line's password: it is empty");
    QString text;
    const auto line = [&text](const QString& content) { text += content + QLatin1Char('\n'); };

    line(QStringLiteral("[Env]"));
    line(QStringLiteral("DATAGRAM_BUFFER_SIZE=4"));
    line(QStringLiteral("[General]"));
    line(QStringLiteral("loglevel = error"));
    line(QStringLiteral("always-fake-ip = *"));
    line(QStringLiteral("dns-server=") + checked(config.dnsServers, "DNS server").join(QLatin1Char(',')));
    // With tunName "tun0" and tunMtu 1500 the line begins "tun = tun0," and ends ",1500", with the
    // three fixed s5_tun values between.
    line(QStringLiteral("tun = ") + QStringList{checked(config.tunName, "adapter name"), s5_tun::address,
                                                s5_tun::netmask, s5_tun::gateway,
                                                QString::number(config.tunMtu)}
                                        .join(QLatin1Char(',')));
    line(QStringLiteral("network-lock = ") + yesNo(config.networkLock));
    line(QStringLiteral("allow-lan = ") + yesNo(config.allowLan));
    line(QStringLiteral("[Proxy]"));
    line(QStringLiteral("Direct = direct"));
    line(QStringLiteral("Socks = socks,") + checked(config.ip, "line's address") + QLatin1Char(',') +
         QString::number(config.port) + QStringLiteral(",username = ") +
         checked(config.username, "line's user name") + QStringLiteral(",password = ") +
         checked(config.password, "line's password") + QStringLiteral(",udp-over-tcp = false"));
    line(QStringLiteral("[Rule]"));
    for (const QString& range : config.directIpRanges)
        line(QStringLiteral("IP-CIDR,") + checked(range.trimmed(), "direct IP range") +
             QStringLiteral(",Direct"));
    for (const QString& keyword : config.directDomainKeywords)
        line(QStringLiteral("DOMAIN-KEYWORD,") + checked(keyword.trimmed(), "direct domain keyword") +
             QStringLiteral(",Direct"));
    // Names the Socks entry of [Proxy], as the rules above name Direct.
    line(QStringLiteral("FINAL, Socks"));
    return text;
}
