/*
 * Converts between text, host names and socket addresses. Both functions that produce an Endpoint
 * fill the generic storage through the family's own struct, and set the length that bind() or
 * connect() needs; failure is reported as nullopt.
 */
#include "endpoint.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstring>

std::optional<Endpoint> parseEndpoint(const std::string& text) {
    // The last colon separates the port, so the colons inside "[2001:db8::1]:80" stay with the
    // host.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return std::nullopt;
    std::string host = text.substr(0, colon);
    const int port = std::atoi(text.c_str() + colon + 1);
    // atoi() gives 0 for text without a leading number, so this check rejects that along with port
    // 0.
    if (port <= 0 || port > 65535)
        return std::nullopt;
    Endpoint endpoint;
    // Brackets select IPv6 and are removed, because inet_pton() takes the bare address.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&endpoint.address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6->sin6_addr) != 1)
            return std::nullopt;
        endpoint.length = sizeof(sockaddr_in6);
        return endpoint;
    }
    auto* v4 = reinterpret_cast<sockaddr_in*>(&endpoint.address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(std::uint16_t(port));
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1)
        return std::nullopt;
    endpoint.length = sizeof(sockaddr_in);
    return endpoint;
}

std::optional<Endpoint> resolveIpv4(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    Endpoint endpoint;
    std::memcpy(&endpoint.address, found->ai_addr, found->ai_addrlen);
    endpoint.length = found->ai_addrlen;
    // No service was passed to getaddrinfo(), so the port is filled in here, in network byte
    // order.
    reinterpret_cast<sockaddr_in*>(&endpoint.address)->sin_port = htons(port);
    // The list can be freed because the address has been copied out.
    freeaddrinfo(found);
    return endpoint;
}

std::string addressText(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text, sizeof(text));
    else
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text, sizeof(text));
    return text;
}
