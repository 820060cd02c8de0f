#pragma once

#include "platform/icmp_echo.h"

// Linux's ways to send an echo, tried in this order: an unprivileged datagram ICMP socket, a raw ICMP
// socket, and last the system's ping command.
class LinuxIcmpEcho final : public IcmpEcho {
public:
    enum class Mechanism {
        any, // the first of the three that the system allows
        datagramSocket,
        rawSocket,
        pingCommand,
    };

    explicit LinuxIcmpEcho(Mechanism mechanism = Mechanism::any);

    QCoro::Task<std::optional<int>> echo(IcmpEchoRequest request) override;

private:
    const Mechanism mechanism_;
};
