/*
 * Takes over a listening socket handed down through the environment and descriptor 3. An empty
 * result means nothing was passed to this process, while an error means something was passed that
 * cannot be served. The socket's domain, type and listening state are checked before it is made
 * close-on-exec and non-blocking and returned.
 */
#include "inherited_listen_socket.h"

#include <QByteArray>

#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int firstPassedDescriptor = 3; // SD_LISTEN_FDS_START

// An unset variable reads as empty text, which fails to parse, so it gives nullopt just as a
// malformed number does.
std::optional<long> numberFromEnvironment(const char* name) {
    const QByteArray text = qgetenv(name);
    bool ok = false;
    const long value = text.toLong(&ok);
    return ok ? std::optional<long>(value) : std::nullopt;
}

// A failing getsockopt, as on a descriptor that is not a socket, counts as a mismatch.
bool socketOption(int fd, int option, int expected) {
    int value = 0;
    socklen_t length = sizeof(value);
    return ::getsockopt(fd, SOL_SOCKET, option, &value, &length) == 0 && value == expected;
}

} // namespace

InheritedListenSocket takeInheritedListenSocket() {
    const std::optional<long> pid = numberFromEnvironment("LISTEN_PID");
    const std::optional<long> count = numberFromEnvironment("LISTEN_FDS");
    ::unsetenv("LISTEN_PID");
    ::unsetenv("LISTEN_FDS");
    ::unsetenv("LISTEN_FDNAMES");
    // Meant for another process (a parent that did not clear them), or nothing passed.
    if (!pid || *pid != long(::getpid()) || !count || *count == 0)
        return {};
    // Zero has already returned above as nothing passed.
    if (*count != 1)
        return {std::nullopt,
                QStringLiteral("the service manager passed %1 sockets; the engine serves one").arg(*count)};
    const int fd = firstPassedDescriptor;
    if (!socketOption(fd, SO_DOMAIN, AF_UNIX) || !socketOption(fd, SO_TYPE, SOCK_STREAM) ||
        !socketOption(fd, SO_ACCEPTCONN, 1))
        return {std::nullopt, QStringLiteral("the socket the service manager passed is not a listening Unix "
                                             "stream socket")};
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return {fd, {}};
}
