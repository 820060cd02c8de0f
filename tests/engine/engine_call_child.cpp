// One call on the engine's channel from a separate process, so that a test can make the call as
// another user (run under setpriv): engine_call_child SOCKET REQUEST-LINE [FILE]
// With FILE, opens it as that user and hands it over with the request, as the client does with its
// configuration. Prints the reply line and exits 0; exits 2 when it cannot connect, 3 when the engine
// closes the connection or stays silent for 10 seconds, 4 when FILE cannot be opened.
#include "descriptor_passing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s SOCKET REQUEST-LINE [FILE]\n", argv[0]);
        return 64;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof(address.sun_path) - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        return 2;
    }
    const std::string request = std::string(argv[2]) + "\n";
    int file = -1;
    if (argc == 4) {
        file = ::open(argv[3], O_RDONLY | O_CLOEXEC);
        if (file < 0) {
            std::fprintf(stderr, "open: %s\n", std::strerror(errno));
            return 4;
        }
    }
    const qint64 sent = file >= 0 ? descriptor_passing::sendWithDescriptor(fd, QByteArrayView(request), file)
                                  : qint64(::send(fd, request.data(), request.size(), MSG_NOSIGNAL));
    if (sent != qint64(request.size()))
        return 3;
    std::string reply;
    char byte = 0;
    pollfd wait{fd, POLLIN, 0};
    while (::poll(&wait, 1, 10000) == 1 && ::read(fd, &byte, 1) == 1) {
        if (byte == '\n') {
            std::printf("%s\n", reply.c_str());
            return 0;
        }
        reply += byte;
    }
    return 3;
}
