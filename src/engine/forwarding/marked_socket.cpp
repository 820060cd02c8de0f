#include "marked_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace forwarding {

int openMarkedSocket(int domain, int type, int protocol, std::uint32_t mark) {
    const int fd = socket(domain, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return -1;
    if (setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace forwarding
