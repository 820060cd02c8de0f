#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// The one-shot latency probe of the latency test.
namespace PingUtil {

// Despite its name, one ICMP echo over IPv4 (time-to-live 255) to ip, waiting at most 2000 ms:
// the round-trip time in whole milliseconds (at least 1), or nothing when the first outcome is not a
// reply or the probe could not be started. Only a plain dotted-quad IPv4 address is probed; anything
// else (a host name, IPv6, shorthand forms) gives nothing at once. The waiting never blocks the calling
// thread.
QCoro::Task<std::optional<int>> tcpPing(QString ip);

using Probe = std::function<QCoro::Task<std::optional<int>>(QString ip)>;
// Tests put a probe of their own in place of the system's ping facility; an empty one restores it.
void setProbe(Probe probe);

} // namespace PingUtil
