#include "socket_helpers.h"

#include "marked_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace forwarding {

sockaddr_in toSockaddr(dataplane::Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address.value);
    return address;
}

dataplane::Endpoint fromSockaddr(const sockaddr_in& address) {
    return {{ntohl(address.sin_addr.s_addr)}, ntohs(address.sin_port)};
}

int connectMarkedTcp(dataplane::Endpoint endpoint) {
    const int fd = openMarkedSocket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    setNoDelay(fd);
    const sockaddr_in address = toSockaddr(endpoint);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectMarkedUdp(dataplane::Endpoint endpoint) {
    const int fd = openMarkedSocket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    const sockaddr_in address = toSockaddr(endpoint);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int connectMarkedTcpOutward(const ForwardingSettings& settings, dataplane::Endpoint endpoint) {
    if (!markedSocketMayReach(settings, endpoint.address)) {
        errno = ENETUNREACH;
        return -1;
    }
    return connectMarkedTcp(endpoint);
}

bool sendOutward(const ForwardingSettings& settings, int fd, dataplane::ByteView data,
                 dataplane::Endpoint to) {
    if (!markedSocketMayReach(settings, to.address)) {
        errno = ENETUNREACH;
        return false;
    }
    const sockaddr_in address = toSockaddr(to);
    return ::sendto(fd, data.data(), data.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == ssize_t(data.size());
}

int pendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

void closeWithReset(int fd) {
    if (fd < 0)
        return;
    const linger abort{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd);
}

void setNoDelay(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void setBufferSizes(int fd, std::size_t size) {
    const int value = int(std::min<std::size_t>(size, 1 << 26));
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &value, sizeof value);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &value, sizeof value);
}

} // namespace forwarding
