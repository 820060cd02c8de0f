#pragma once

#include "socks5_dial.h"

#include <cstdint>
#include <optional>
#include <string>

// The far end as the clients address it: a host name or literal and a port, reached through the system's
// routing (inside the tunnel: the engine) or through a SOCKS5 server directly.
struct Target {
    std::string host;
    std::uint16_t port = 80;
    std::optional<SocksServer> socks;
};

// Each prints one line of figures on stdout and returns the process exit code (0: all went well).
// One GET of path; prints "bytes=<body bytes> seconds=<elapsed>".
int fetchOnce(const Target& target, const std::string& path);
// count GET /ip one after the other, each on a new connection; prints
// "ok=<n> failed=<n> seconds=<elapsed> first_failure=<index>:<step>:<error>" (or "none").
int connectMany(const Target& target, int count);
// count connections held open with GET /hold; prints "held=<n>" once they are all up, then keeps them
// until stdin closes.
int holdConnections(const Target& target, int count);
