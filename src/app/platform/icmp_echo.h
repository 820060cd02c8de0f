#pragma once

#include <QCoroTask>
#include <QHostAddress>

#include <chrono>
#include <optional>

// One ICMP echo ("ping") as the latency probe sends it.
struct IcmpEchoRequest {
    QHostAddress address; // IPv4
    int timeToLive = 255;
    std::chrono::milliseconds timeout{2000};
};

// The system's ping facility: one echo request, and the first outcome it reports.
class IcmpEcho {
public:
    virtual ~IcmpEcho() = default;

    // The round-trip time in whole milliseconds (below 1 ms counts as 1) when the first outcome is a
    // reply; nothing when it is anything else (time-out, an ICMP error, a failure to send) or when no
    // echo could be sent at all. The waiting never blocks the calling thread.
    virtual QCoro::Task<std::optional<int>> echo(IcmpEchoRequest request) = 0;
};
