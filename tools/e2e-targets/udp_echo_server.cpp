/*
 * Binds one UDP socket and answers datagrams in turn on a single thread, keeping no state between
 * them.
 */
#include "udp_echo_server.h"

#include <unistd.h>

#include <cstdio>
#include <string>

int serveUdpEcho(const Endpoint& endpoint) {
    const int fd = socket(endpoint.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, endpoint.raw(), endpoint.length) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("listening\n");
    std::fflush(stdout);
    // Larger than any UDP payload, so none is cut short.
    char buffer[65536];
    for (;;) {
        sockaddr_storage peer{};
        // Reset for each datagram, because recvfrom overwrites it with the sender's address size.
        socklen_t length = sizeof(peer);
        const ssize_t got =
            recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &length);
        if (got < 0)
            continue;
        const std::string reply = std::string(buffer, std::size_t(got)) + " from " + addressText(peer);
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    }
}
