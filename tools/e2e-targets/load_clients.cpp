/*
 * Drives HTTP requests at a target and turns the outcome into one line of figures and an exit
 * code. Every connection takes the same path: the address is resolved up front unless a SOCKS5
 * server is used, a socket is opened, and one GET is sent. Fetching and counting then read the
 * answer until the peer closes, while holding keeps the sockets unread. Everything runs on one
 * thread with blocking sockets, so connections are opened strictly one after another.
 */
#include "load_clients.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resolved once: a client does not look the name up again for every connection.
std::optional<Endpoint> resolvedTarget(const Target& target) {
    if (target.socks)
        return std::nullopt;
    return resolveIpv4(target.host, target.port);
}

// With SOCKS, resolved is empty by design and dial passes the host name on to the proxy.
int open(const Target& target, const std::optional<Endpoint>& resolved) {
    return resolved ? dialAddress(*resolved) : dial(target.host, target.port, target.socks);
}

bool sendRequest(int fd, const Target& target, const std::string& path) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + target.host + "\r\n\r\n";
    return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
}

struct Answer {
    bool complete = false;
    unsigned long long bodyBytes = 0;
};

// Reads the answer to its end and checks that the body has the announced length.
Answer readAnswer(int fd) {
    // Shared by all calls, so readAnswer must not run on two threads at once.
    static std::vector<char> buffer(1 << 20);
    std::string head;
    Answer answer;
    // Stays -1 until the blank line ending the head has arrived; from then on bytes are counted
    // but not stored.
    long long announced = -1;
    for (;;) {
        const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0)
            return answer;
        if (got == 0)
            break;
        if (announced >= 0) {
            answer.bodyBytes += std::size_t(got);
            continue;
        }
        head.append(buffer.data(), std::size_t(got));
        // Searches the whole head collected so far, because the terminator may be split between
        // two receives.
        const std::size_t end = head.find("\r\n\r\n");
        if (end == std::string::npos)
            continue;
        const std::size_t field = head.find("Content-Length: ");
        announced = field == std::string::npos ? 0 : std::atoll(head.c_str() + field + 16);
        // The receive that completes the head may already carry body: 100 bytes with the
        // terminator at 60 leave 100 - 60 - 4 = 36.
        answer.bodyBytes = head.size() - end - 4;
    }
    answer.complete = announced >= 0 && answer.bodyBytes == (unsigned long long)announced;
    return answer;
}

void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int fetchOnce(const Target& target, const std::string& path) {
    const auto start = Clock::now();
    const int fd = open(target, resolvedTarget(target));
    if (fd < 0 || !sendRequest(fd, target, path)) {
        std::printf("bytes=0 seconds=%.6f\n", secondsSince(start));
        return 1;
    }
    const Answer answer = readAnswer(fd);
    close(fd);
    std::printf("bytes=%llu seconds=%.6f\n", answer.bodyBytes, secondsSince(start));
    return answer.complete ? 0 : 1;
}

int connectMany(const Target& target, int count) {
    const std::optional<Endpoint> resolved = resolvedTarget(target);
    // An empty result means a failed lookup only when no SOCKS server is set.
    if (!target.socks && !resolved) {
        std::printf("ok=0 failed=%d seconds=0\n", count);
        return 1;
    }
    int ok = 0;
    std::string firstFailure = "none";
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = open(target, resolved);
        const bool answered = fd >= 0 && sendRequest(fd, target, "/ip") && readAnswer(fd).complete;
        if (answered)
            ++ok;
        else if (firstFailure == "none")
            firstFailure = std::to_string(i) + (fd < 0 ? ":connect:" : ":answer:") + std::strerror(errno);
        if (fd >= 0)
            close(fd);
    }
    std::printf("ok=%d failed=%d seconds=%.6f first_failure=%s\n", ok, count - ok, secondsSince(start),
                firstFailure.c_str());
    return ok == count ? 0 : 1;
}

int holdConnections(const Target& target, int count) {
    // Each held connection occupies a descriptor, so the soft limit is raised to the hard one
    // before dialling.
    raiseDescriptorLimit();
    const std::optional<Endpoint> resolved = resolvedTarget(target);
    std::vector<int> held;
    for (int i = 0; i < count; ++i) {
        const int fd = open(target, resolved);
        if (fd < 0 || !sendRequest(fd, target, "/hold"))
            break;
        held.push_back(fd);
    }
    std::printf("held=%zu\n", held.size());
    // The process blocks next, and a piped stdout would keep the line in its buffer.
    std::fflush(stdout);
    char ignored[256];
    while (read(STDIN_FILENO, ignored, sizeof(ignored)) > 0) {
    }
    for (const int fd : held)
        close(fd);
    return int(held.size()) == count ? 0 : 1;
}
