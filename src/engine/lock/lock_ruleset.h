#pragma once

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

// The network lock's firewall: one nft table of the engine's own that lets nothing leave the machine
// except through the adapter, the engine's own marked sockets to the line, and what a machine needs to
// stay on its network at all. Everything here is text for `nft -f`, built from checked literals.
namespace netlock {

// The lock's table, in the family routing::kNftFamily ("inet"). Its name sets it apart from the
// tunnel's own tables ("velmoproxy", "velmoproxy-2"), which a routing cleanup sweeps: this one stays.
constexpr QLatin1StringView kLockTableFamily{"inet"};
constexpr QLatin1StringView kLockTable{"velmoproxy_lock"};

// A line the engine's marked sockets may reach while locked: TCP to its address and port (the login
// and every CONNECT), UDP to its address (the relay the line hands out, which the engine accepts only on
// the line's own address).
struct LinePermit {
    QString address; // IPv4 or IPv6 literal
    quint16 tcpPort = 0;

    bool operator==(const LinePermit&) const = default;
};

// What the lock lets through beyond its fixed permits.
struct LockPermits {
    QStringList adapters;    // interface names of the tunnel adapters (two during a line switch)
    QList<LinePermit> lines; // the lines of those tunnels

    bool operator==(const LockPermits&) const = default;
    bool isEmpty() const { return adapters.isEmpty() && lines.isEmpty(); }
};

struct LockScript {
    QByteArray text; // one nft transaction that replaces the whole table, empty on an error
    QString error;
};

// The whole table as one transaction: created when absent, otherwise replaced in one commit, so the
// machine is never without it once it exists. allowLan lets the private ranges and their multicast
// through (DNS to them is refused all the same).
LockScript lockScript(bool allowLan, const LockPermits& permits);

} // namespace netlock
