/*
 * Serves small HTTP test answers from one thread with non-blocking sockets and a single epoll
 * loop. A connection collects its request until the header ends, answer() then picks the response
 * by path, and send() pushes it out over as many rounds as the socket needs. The per-descriptor
 * Connection holds all progress between rounds. Finished or failed connections are dropped, while
 * "/hold" connections stay open without an answer until the client closes.
 */
#include "http_target_server.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr std::size_t chunkSize = 256 * 1024;
constexpr std::size_t maxRequestBytes = 8192;
// One shared block serves as the content of every "/bytes/" body, so a huge answer needs no memory
// of its own.
const char zeros[chunkSize] = {};

struct Connection {
    std::string peer;
    std::string request;
    std::string head;
    std::size_t headSent = 0;
    unsigned long long bodyLeft = 0;
    bool answering = false;
    bool finished = false; // held: nothing to send, waiting for the client to close
};

int listenOn(const Endpoint& endpoint) {
    const int fd = socket(endpoint.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    // Allows a restart to bind the port while old connections are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (endpoint.family() == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    if (bind(fd, endpoint.raw(), endpoint.length) != 0 || listen(fd, 4096) != 0) {
        std::perror("listen");
        close(fd);
        return -1;
    }
    return fd;
}

void answer(Connection& connection) {
    const std::size_t space = connection.request.find(' ');
    const std::size_t end = connection.request.find(' ', space + 1);
    // The path lies between the first two spaces. In "GET /bytes/1000 HTTP/1.1" they are at 3 and
    // 15, giving 15 - 3 - 1 = 11 characters from index 4. Without a second space, the rest of the
    // request is taken.
    const std::string path =
        space == std::string::npos ? std::string() : connection.request.substr(space + 1, end - space - 1);
    std::printf("GET %s from %s\n", path.c_str(), connection.peer.c_str());
    std::fflush(stdout);
    if (path == "/hold") {
        connection.finished = true;
        return;
    }
    connection.answering = true;
    std::string body;
    if (path == "/ip") {
        body = connection.peer;
    } else if (path.rfind("/bytes/", 0) == 0) {
        // Skips the 7 characters of "/bytes/"; "/bytes/1000" leaves 1000 zero bytes to send.
        connection.bodyLeft = std::strtoull(path.c_str() + 7, nullptr, 10);
    } else {
        connection.head = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        return;
    }
    // An "/ip" body travels inside head, while a "/bytes/" body is only counted in bodyLeft; the
    // length comes from whichever applies.
    const unsigned long long length = body.empty() ? connection.bodyLeft : body.size();
    connection.head = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body;
}

// Sends what is left; true when everything has gone.
bool send(int fd, Connection& connection) {
    // Continues at headSent, since a non-blocking send may take only part of the data. On false,
    // errno tells the caller whether to wait or give up.
    while (connection.headSent < connection.head.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE would
        // end the whole server.
        const ssize_t sent = ::send(fd, connection.head.data() + connection.headSent,
                                    connection.head.size() - connection.headSent, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        connection.headSent += std::size_t(sent);
    }
    while (connection.bodyLeft > 0) {
        const std::size_t size =
            connection.bodyLeft < chunkSize ? std::size_t(connection.bodyLeft) : chunkSize;
        const ssize_t sent = ::send(fd, zeros, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        connection.bodyLeft -= std::size_t(sent);
    }
    return true;
}

} // namespace

// Returns 1 if an endpoint cannot be listened on; otherwise it runs until the process ends.
// "listening" is printed only after every endpoint is open.
int serveHttpTargets(const std::vector<Endpoint>& endpoints) {
    const int poll = epoll_create1(EPOLL_CLOEXEC);
    std::unordered_set<int> listeners;
    for (const Endpoint& endpoint : endpoints) {
        const int fd = listenOn(endpoint);
        if (fd < 0)
            return 1;
        listeners.insert(fd);
        epoll_event event{EPOLLIN, {.fd = fd}};
        epoll_ctl(poll, EPOLL_CTL_ADD, fd, &event);
    }
    std::printf("listening\n");
    std::fflush(stdout);

    std::unordered_map<int, Connection> connections;
    // The entry must go together with the descriptor, because the kernel reuses the number and a
    // new client would inherit the old state. References to the entry are invalid afterwards.
    const auto drop = [&](int fd) {
        epoll_ctl(poll, EPOLL_CTL_DEL, fd, nullptr);
        close(fd);
        connections.erase(fd);
    };
    epoll_event events[256];
    for (;;) {
        const int count = epoll_wait(poll, events, 256, -1);
        // A failed wait returns -1, so this loop is skipped and the wait starts again.
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (listeners.count(fd)) {
                // One event can stand for several waiting clients. The listener is non-blocking,
                // so accept4() fails once none are left and ends the loop.
                for (;;) {
                    sockaddr_storage peer{};
                    socklen_t length = sizeof(peer);
                    const int client = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length,
                                               SOCK_NONBLOCK | SOCK_CLOEXEC);
                    if (client < 0)
                        break;
                    connections[client].peer = addressText(peer);
                    epoll_event event{EPOLLIN | EPOLLRDHUP, {.fd = client}};
                    epoll_ctl(poll, EPOLL_CTL_ADD, client, &event);
                }
                continue;
            }
            Connection& connection = connections[fd];
            if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
                char buffer[4096];
                const ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
                // Zero means the client has closed its sending side, which also ends held
                // connections. EAGAIN only means there is nothing to read now.
                if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
                    drop(fd);
                    continue;
                }
                // Input after the request is read and thrown away; left unread, it would make the
                // level-triggered EPOLLIN fire again and again.
                if (got > 0 && !connection.answering && !connection.finished) {
                    connection.request.append(buffer, std::size_t(got));
                    // Accepts CRLF or bare LF line ends. A request above 8192 bytes is answered
                    // from what has arrived, so the buffer stops growing.
                    if (connection.request.find("\r\n\r\n") != std::string::npos ||
                        connection.request.find("\n\n") != std::string::npos ||
                        connection.request.size() > maxRequestBytes)
                        answer(connection);
                }
            }
            // The first attempt follows right after answer(), so short replies usually go out
            // without another wait.
            if (connection.answering) {
                if (send(fd, connection)) {
                    // The whole request has been read, so closing sends a plain FIN after the answer.
                    drop(fd);
                } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // EPOLLOUT is requested only once the send buffer is full; an idle socket is
                    // nearly always writable and would keep waking the loop.
                    epoll_event event{EPOLLIN | EPOLLOUT | EPOLLRDHUP, {.fd = fd}};
                    epoll_ctl(poll, EPOLL_CTL_MOD, fd, &event);
                } else {
                    drop(fd);
                }
            }
        }
    }
}
