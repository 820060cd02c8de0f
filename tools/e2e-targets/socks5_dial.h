#pragma once

#include "endpoint.h"

#include <cstdint>
#include <optional>
#include <string>

// A SOCKS5 server to go through directly (RFC 1928 CONNECT with RFC 1929 username/password), as an
// application configured with the proxy would.
struct SocksServer {
    Endpoint endpoint;
    std::string username;
    std::string password;
};

// Sockets give up on a connect, send or receive that stalls for 10 seconds.
// A connected blocking TCP socket to host:port, directly (the host resolved by the system) or through
// the SOCKS5 server (the host sent as a name unless it is an IPv4 literal, as curl --socks5-hostname
// does); -1 when it failed.
int dial(const std::string& host, std::uint16_t port, const std::optional<SocksServer>& socks);
// A connected blocking TCP socket to an address already resolved; -1 when it failed.
int dialAddress(const Endpoint& endpoint);
