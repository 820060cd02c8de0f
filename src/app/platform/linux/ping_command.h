#pragma once

#include "platform/icmp_echo.h"
#include "platform/linux/echo_outcome.h"

#include <QCoroTask>

// The system's ping command, for when this process may open neither kind of ICMP socket: the command
// carries the privilege for that itself.
namespace ping_command {

// One echo by `ping -n -c 1 -W <seconds> -t <ttl> -- <address>`, started without a shell.
QCoro::Task<EchoOutcome> echo(IcmpEchoRequest request);

} // namespace ping_command
