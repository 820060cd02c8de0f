// Stands in for the service manager's socket activation: listens on a Unix socket of the given mode, puts
// it at descriptor 3, names this process in LISTEN_PID and replaces itself with the program.
//   engine_socket_activator SOCKET_PATH OCTAL_MODE PROGRAM [ARGUMENTS...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s SOCKET_PATH OCTAL_MODE PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 2;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof(address.sun_path))
        return 2;
    std::strcpy(address.sun_path, argv[1]);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ::unlink(argv[1]);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, 16) != 0 || ::chmod(argv[1], mode_t(std::strtol(argv[2], nullptr, 8))) != 0) {
        std::perror("socket");
        return 1;
    }
    if (fd != 3 && (::dup2(fd, 3) != 3 || ::close(fd) != 0)) {
        std::perror("dup2");
        return 1;
    }
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::execv(argv[3], argv + 3);
    std::perror("execv");
    return 1;
}
