#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>

// An IPv4 or IPv6 socket address written as "1.2.3.4:80" or "[2001:db8::1]:80".
struct Endpoint {
    sockaddr_storage address{};
    socklen_t length = 0;

    int family() const { return address.ss_family; }
    const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&address); }
};

std::optional<Endpoint> parseEndpoint(const std::string& text);
// The first IPv4 address of a host name or literal (the system resolver: inside the tunnel, a fake one).
std::optional<Endpoint> resolveIpv4(const std::string& host, std::uint16_t port);
// The address alone, without the port: what the HTTP server answers with.
std::string addressText(const sockaddr_storage& address);
