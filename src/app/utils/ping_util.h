#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>

class IcmpEcho;

// The one-shot latency probe of the latency test, over the ICMP echo it was built with. Registered by
// GlobalBinding with this system's echo; the main page's controller hands it to its line work.
class PingUtil : public QObject {
    Q_OBJECT

public:
    PingUtil(IcmpEcho& echo, QObject* parent);

    static PingUtil* to();

    // Despite its name, one ICMP echo over IPv4 (time-to-live 255) to ip, waiting at most 2000 ms:
    // the round-trip time in whole milliseconds (at least 1), or nothing when the first outcome is not a
    // reply or the probe could not be started. Only a plain dotted-quad IPv4 address is probed; anything
    // else (a host name, IPv6, shorthand forms) gives nothing at once. The waiting never blocks the
    // calling thread.
    QCoro::Task<std::optional<int>> tcpPing(QString ip);

private:
    IcmpEcho& echo_;
};
