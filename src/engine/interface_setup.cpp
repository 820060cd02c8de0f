/*
 * Gives a network interface its address, netmask, peer address and MTU through ioctl calls, then
 * brings it up. Each step runs only while no error is recorded, so the text returned is that of
 * the first failure; steps done before it stay applied. The IPv4 datagram socket serves only as a
 * handle for the calls.
 */
#include "interface_setup.h"

#include <QByteArray>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Copying at most IFNAMSIZ - 1 bytes into a zeroed request keeps the name NUL-terminated.
ifreq requestFor(const QByteArray& name) {
    ifreq request{};
    std::memcpy(request.ifr_name, name.constData(), std::min<size_t>(name.size(), IFNAMSIZ - 1));
    return request;
}

void putAddress(sockaddr& target, const QString& address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.toLatin1().constData(), &in.sin_addr);
    std::memcpy(&target, &in, sizeof(in));
}

// Reads errno itself, so it has to be called right after the failing call and before close.
QString failure(const char* what) {
    return QStringLiteral("cannot set the adapter's %1: %2")
        .arg(QLatin1StringView(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

QString configureInterface(const QString& interfaceName, const TunSettings& tun) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failure("address");
    const QByteArray name = interfaceName.toLatin1();
    QString error;

    ifreq request = requestFor(name);
    putAddress(request.ifr_addr, tun.address);
    if (::ioctl(fd, SIOCSIFADDR, &request) != 0)
        error = failure("address");

    // The netmask follows the address because Linux picks a default mask whenever an address is
    // set this way.
    if (error.isEmpty()) {
        // The request is built afresh for each step, since address, netmask, MTU and flags share
        // one union inside ifreq.
        request = requestFor(name);
        putAddress(request.ifr_netmask, tun.netmask);
        if (::ioctl(fd, SIOCSIFNETMASK, &request) != 0)
            error = failure("netmask");
    }
    if (error.isEmpty()) {
        request = requestFor(name);
        putAddress(request.ifr_dstaddr, tun.gateway);
        if (::ioctl(fd, SIOCSIFDSTADDR, &request) != 0)
            error = failure("gateway");
    }
    if (error.isEmpty()) {
        request = requestFor(name);
        request.ifr_mtu = tun.mtu;
        if (::ioctl(fd, SIOCSIFMTU, &request) != 0)
            error = failure("MTU");
    }
    if (error.isEmpty()) {
        request = requestFor(name);
        // The current flags are read first so that the write below adds to them rather than
        // clearing the others.
        if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
            error = failure("state");
        } else {
            request.ifr_flags |= IFF_UP | IFF_RUNNING;
            if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
                error = failure("state");
        }
    }
    ::close(fd);
    return error;
}
