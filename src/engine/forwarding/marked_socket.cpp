#include "marked_socket.h"

#include "fake_ip_pool.h"
#include "route_rules.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

bool markedSocketMayReach(const ForwardingSettings& settings, dataplane::Ipv4Address to) {
    const std::uint32_t first = to.value >> 24;
    if (first == 0 || first == 127 || first >= 224 || dataplane::isFakeAddress(to))
        return false;
    const int prefix = std::clamp(settings.adapterPrefixLength, 0, 32);
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    const dataplane::Ipv4Cidr adapterNetwork{{settings.adapterAddress.value & mask}, prefix};
    return !adapterNetwork.contains(to) && to != settings.adapterAddress && to != settings.portalAddress;
}

} // namespace forwarding
