/*
 * Plays a SOCKS5 server that takes each client through greeting, login and request, then ends as
 * the chosen Answer says: by closing, resetting, refusing or naming a relay. One thread polls the
 * listening socket and an eventfd and serves clients one after another. The destructor signals the
 * eventfd and joins the thread before it closes any descriptor, so none is closed while still in
 * use.
 */
#include "hostile_socks_line.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// One recv may return less than asked, so it loops. End of stream, timeout and error all give
// false.
bool readExactly(int fd, std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t count = recv(fd, data, size, 0);
        if (count <= 0)
            return false;
        data += count;
        size -= std::size_t(count);
    }
    return true;
}

// The method list, the user name and the password share this layout: a length byte, then up to 255
// bytes.
bool readField(int fd, std::vector<std::uint8_t>& field) {
    std::uint8_t length = 0;
    if (!readExactly(fd, &length, 1))
        return false;
    field.resize(length);
    return length == 0 || readExactly(fd, field.data(), length);
}

} // namespace

// Takes over listeningFd, which the destructor closes. The thread starts in the body, when all
// members are already built.
HostileSocksLine::HostileSocksLine(int listeningFd, Answer answer, dataplane::Endpoint relay)
    : listeningFd_(listeningFd), answer_(answer), relay_(relay), wake_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { serve(); });
}

HostileSocksLine::~HostileSocksLine() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(wake_, &one, sizeof one);
    thread_.join();
    for (int fd : held_)
        close(fd);
    close(wake_);
    close(listeningFd_);
}

void HostileSocksLine::serve() {
    for (;;) {
        pollfd fds[2] = {{listeningFd_, POLLIN, 0}, {wake_, POLLIN, 0}};
        // The wake-up is tested first, so a waiting client cannot delay the shutdown.
        if (poll(fds, 2, -1) < 0 || fds[1].revents)
            return;
        const int client = accept4(listeningFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0)
            answerClient(client);
    }
}

void HostileSocksLine::answerClient(int fd) {
    // Limits each recv to two seconds; a silent client would otherwise block the only thread, and
    // the destructor's join with it.
    const timeval timeout{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::uint8_t head[4];
    std::vector<std::uint8_t> field;
    // Greeting: any method list; a login when it is offered, and whatever login is accepted.
    if (!readExactly(fd, head, 1) || head[0] != 5 || !readField(fd, field)) {
        close(fd);
        return;
    }
    const bool login = std::find(field.begin(), field.end(), 2) != field.end();
    const std::uint8_t choice[2] = {5, std::uint8_t(login ? 2 : 0)};
    send(fd, choice, sizeof choice, MSG_NOSIGNAL);
    if (login) {
        if (!readExactly(fd, head, 1) || !readField(fd, field) || !readField(fd, field)) {
            close(fd);
            return;
        }
        const std::uint8_t accepted[2] = {1, 0};
        send(fd, accepted, sizeof accepted, MSG_NOSIGNAL);
    }
    // The request: VER CMD RSV ATYP, then the address by its type and the port.
    if (!readExactly(fd, head, 4)) {
        close(fd);
        return;
    }
    // Counts the address and the two port bytes: 4 + 2 for IPv4, 16 + 2 for IPv6. Zero marks an
    // unknown type, which is closed below.
    std::size_t rest = head[3] == 1 ? 6 : head[3] == 4 ? 18 : 0;
    if (head[3] == 3) {
        std::uint8_t length = 0;
        readExactly(fd, &length, 1);
        rest = std::size_t(length) + 2;
    }
    std::vector<std::uint8_t> address(rest);
    if (rest == 0 || !readExactly(fd, address.data(), rest)) {
        close(fd);
        return;
    }
    // Command 3 is UDP ASSOCIATE, counted whatever the answer will be.
    if (head[1] == 3)
        ++associateRequests_;
    switch (answer_) {
    case Answer::Close:
        close(fd);
        return;
    case Answer::Reset: {
        // Lingering for zero seconds makes close send a reset instead of an orderly end.
        const linger abort{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        close(fd);
        return;
    }
    case Answer::CommandNotSupported: {
        const std::uint8_t refusal[10] = {5, 7, 0, 1, 0, 0, 0, 0, 0, 0};
        send(fd, refusal, sizeof refusal, MSG_NOSIGNAL);
        close(fd);
        return;
    }
    case Answer::Relay: {
        const std::uint32_t a = relay_.address.value;
        const std::uint8_t reply[10] = {5,
                                        0,
                                        0,
                                        1,
                                        std::uint8_t(a >> 24),
                                        std::uint8_t(a >> 16),
                                        std::uint8_t(a >> 8),
                                        std::uint8_t(a),
                                        std::uint8_t(relay_.port >> 8),
                                        std::uint8_t(relay_.port)};
        send(fd, reply, sizeof reply, MSG_NOSIGNAL);
        // A UDP association lasts only as long as its TCP connection, so this one stays open until
        // the destructor.
        held_.push_back(fd);
        return;
    }
    }
}
