/*
 * Opens TCP connections, either straight to an address or through a SOCKS5 server that is asked to
 * connect onwards. Both ways start in dialAddress, which sets the timeouts; the proxy way then
 * runs the handshake on that same socket. Once dial returns a descriptor, the handshake bytes are
 * fully consumed and the stream belongs to the caller, who must close it.
 */
#include "socks5_dial.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace {

bool sendAll(int fd, const std::vector<unsigned char>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

// TCP may deliver a reply in pieces, so this loops until size bytes are in; a close, error or
// timeout before that is a failure.
bool receiveExactly(int fd, unsigned char* into, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = recv(fd, into + got, size - got, 0);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

} // namespace

int dialAddress(const Endpoint& endpoint) {
    const int fd = socket(endpoint.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // A connection that stalls counts as failed instead of hanging the client (connect included).
    const timeval stall{10, 0};
    // Set before connect, since on Linux the send timeout also bounds connecting.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &stall, sizeof(stall));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &stall, sizeof(stall));
    if (connect(fd, endpoint.raw(), endpoint.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

bool socksConnect(int fd, const std::string& host, std::uint16_t port, const SocksServer& socks) {
    // Offers a single method, 2 (username and password), so any other choice by the server ends
    // the attempt.
    if (!sendAll(fd, {5, 1, 2}))
        return false;
    unsigned char choice[2];
    if (!receiveExactly(fd, choice, 2) || choice[0] != 5 || choice[1] != 2)
        return false;
    // Each string follows its one-byte length: user "ab" with password "xyz" gives 1, 2, a, b, 3,
    // x, y, z.
    std::vector<unsigned char> login{1, (unsigned char)socks.username.size()};
    login.insert(login.end(), socks.username.begin(), socks.username.end());
    login.push_back((unsigned char)socks.password.size());
    login.insert(login.end(), socks.password.begin(), socks.password.end());
    unsigned char status[2];
    if (!sendAll(fd, login) || !receiveExactly(fd, status, 2) || status[1] != 0)
        return false;

    std::vector<unsigned char> request{5, 1, 0};
    in_addr literal{};
    // inet_pton leaves the four bytes in network order, so they are copied as they stand. Anything
    // else, an IPv6 literal included, goes out as a name.
    if (inet_pton(AF_INET, host.c_str(), &literal) == 1) {
        request.push_back(1);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&literal);
        request.insert(request.end(), bytes, bytes + 4);
    } else {
        request.push_back(3);
        request.push_back((unsigned char)host.size());
        request.insert(request.end(), host.begin(), host.end());
    }
    // High byte first: port 443 is sent as 1, 187.
    request.push_back((unsigned char)(port >> 8));
    request.push_back((unsigned char)(port & 0xff));
    unsigned char reply[4];
    if (!sendAll(fd, request) || !receiveExactly(fd, reply, 4) || reply[1] != 0)
        return false;
    // The reply ends with an address and a two-byte port. They are read though unused, or they
    // would appear as the start of the target's answer.
    const std::size_t addressBytes = reply[3] == 1 ? 4 : reply[3] == 4 ? 16 : 0;
    unsigned char rest[16 + 2];
    if (addressBytes == 0 || !receiveExactly(fd, rest, addressBytes + 2))
        return false;
    return true;
}

} // namespace

int dial(const std::string& host, std::uint16_t port, const std::optional<SocksServer>& socks) {
    if (!socks) {
        const std::optional<Endpoint> target = resolveIpv4(host, port);
        return target ? dialAddress(*target) : -1;
    }
    const int fd = dialAddress(socks->endpoint);
    if (fd >= 0 && !socksConnect(fd, host, port, *socks)) {
        close(fd);
        return -1;
    }
    return fd;
}
