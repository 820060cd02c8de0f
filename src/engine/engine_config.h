#pragma once

#include <QList>
#include <QString>

#include <cstdint>

// What a configuration file asks the engine to build, as plain values that the parser has already
// checked: addresses are valid literals, numbers are in range, names are usable as they stand.

struct TunSettings {
    QString name;    // as the client names the adapter; shown as the interface alias
    QString address; // IPv4, the adapter's own address
    QString netmask; // IPv4, contiguous
    QString gateway; // IPv4, the far end of the point-to-point link
    int mtu = 0;

    bool operator==(const TunSettings&) const = default;
};

struct SocksSettings {
    QString address; // IPv4 literal
    quint16 port = 0;
    QString username; // exactly as written, may contain commas and blanks
    QString password; // secret: never logged
    bool udpOverTcp = false;

    bool operator==(const SocksSettings&) const = default;
};

struct EngineConfig {
    int datagramBufferSize = 0;
    QString logLevel;
    QString alwaysFakeIp;
    QList<QString> dnsServers; // IPv4 or IPv6 literals
    TunSettings tun;
    SocksSettings socks;
    QList<QString> directRanges;   // CIDR ranges, IPv4 or IPv6, that bypass the line
    QList<QString> directKeywords; // lower-case substrings of host names that bypass the line
    // Nothing leaves the machine except through the line, also while no tunnel runs, until the user who
    // asked for it lets go (network_lock.h).
    bool networkLock = false;
    bool allowLan = false; // under the lock: the local networks stay reachable (DNS still refused)

    bool operator==(const EngineConfig&) const = default;
};
