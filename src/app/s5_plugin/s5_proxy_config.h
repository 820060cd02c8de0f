#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// What one start of the tunnel needs: the adapter's name and MTU, the line, and what goes out directly.
struct S5ProxyConfig {
    QString tunName;
    int tunMtu = 0;
    QString ip;
    qint64 port = 0;
    QString username;
    QString password;
    QStringList dnsServers;
    QStringList directIpRanges;
    QStringList directDomainKeywords;
    // Whether the engine keeps all traffic off the network outside the tunnel from this start until
    // the client's stop, and whether the local networks stay reachable meanwhile.
    bool networkLock = false;
    bool allowLan = false;
};

// The virtual adapter's own address, gateway and netmask: the same for every start.
namespace s5_tun {
inline const QString address = QStringLiteral("10.0.0.1");
inline const QString gateway = QStringLiteral("10.0.0.2");
inline const QString netmask = QStringLiteral("255.255.255.252");
} // namespace s5_tun

// A value that would change the meaning of the configuration instead of being a value in it.
class S5ConfigError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The engine's configuration text for one start. Values go in as they are, unquoted; direct IP ranges
// and domain keywords are trimmed. A value holding a control character (a line break would start a new
// directive, e.g. a rule that sends everything out directly) throws S5ConfigError, whose text names the
// value but never shows it; so does an empty password, which no line has (one that could not be read
// from storage must not reach the engine as a password).
QString s5ConfigText(const S5ProxyConfig& config);
