// velmo-dns-probe: the DNS client of the engine's end-to-end DNS test and of the DNS flood bench, run
// inside the test's client namespace (also as an unprivileged user).
//
//   velmo-dns-probe ask SERVER TYPE NAME udp|tcp
//       one question (TYPE: A, AAAA, TXT, MX, PTR, SRV or a number); prints
//       "rcode=R answers=N tc=0|1 address=A" and exits 0 when an answer with the question's id came,
//       1 when none came within 3 s
//   velmo-dns-probe flood SERVER COUNT SECONDS
//       COUNT A questions for fresh names over UDP, spread over SECONDS, from one socket; prints
//       "sent=S noerror=N servfail=F other=O lost=L seconds=T" once the answers stop coming
//
// Plain blocking and poll()ed sockets: the tool costs little next to what it measures.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

std::uint16_t typeNumber(const std::string& type) {
    static const struct {
        const char* name;
        std::uint16_t number;
    } known[] = {{"A", 1}, {"NS", 2}, {"PTR", 12}, {"MX", 15}, {"TXT", 16}, {"AAAA", 28}, {"SRV", 33}};
    for (const auto& entry : known)
        if (type == entry.name)
            return entry.number;
    return std::uint16_t(std::strtoul(type.c_str(), nullptr, 10));
}

std::uint16_t randomId() {
    std::uint16_t id = 0;
    if (getrandom(&id, sizeof id, 0) != sizeof id)
        id = std::uint16_t(getpid());
    return id;
}

void put16(Bytes& bytes, std::uint16_t value) {
    bytes.push_back(std::uint8_t(value >> 8));
    bytes.push_back(std::uint8_t(value));
}

std::uint16_t get16(const std::uint8_t* at) {
    return std::uint16_t((at[0] << 8) | at[1]);
}

Bytes query(std::uint16_t id, const std::string& name, std::uint16_t type) {
    Bytes bytes;
    put16(bytes, id);
    put16(bytes, 0x0100); // recursion desired
    put16(bytes, 1);
    put16(bytes, 0);
    put16(bytes, 0);
    put16(bytes, 0);
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        bytes.push_back(std::uint8_t(dot - start));
        bytes.insert(bytes.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    bytes.push_back(0);
    put16(bytes, type);
    put16(bytes, 1);
    return bytes;
}

sockaddr_in endpoint(const char* address) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    if (inet_pton(AF_INET, address, &to.sin_addr) != 1) {
        std::fprintf(stderr, "not an IPv4 address: %s\n", address);
        std::exit(2);
    }
    return to;
}

// The first A record's address, for the test to tell a fake address from a real one.
std::string firstAddress(const Bytes& reply) {
    std::size_t at = 12;
    const auto skipName = [&reply](std::size_t offset) {
        while (offset < reply.size()) {
            const std::uint8_t length = reply[offset];
            if (length == 0)
                return offset + 1;
            if ((length & 0xc0) == 0xc0)
                return offset + 2;
            offset += 1 + length;
        }
        return reply.size() + 1;
    };
    at = skipName(at) + 4;
    for (std::uint16_t i = 0; i < get16(&reply[6]) && at < reply.size(); ++i) {
        at = skipName(at);
        if (at + 10 > reply.size())
            break;
        const std::uint16_t type = get16(&reply[at]);
        const std::uint16_t length = get16(&reply[at + 8]);
        if (type == 1 && length == 4 && at + 14 <= reply.size()) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &reply[at + 10], text, sizeof text);
            return text;
        }
        at += 10 + length;
    }
    return "-";
}

int ask(const char* server, const std::string& type, const std::string& name, bool tcp) {
    const sockaddr_in to = endpoint(server);
    const std::uint16_t id = randomId();
    const Bytes message = query(id, name, typeNumber(type));
    const int fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
    timeval timeout{3, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        std::printf("connect failed: %s\n", std::strerror(errno));
        return 1;
    }
    Bytes reply(65535);
    ssize_t count = -1;
    if (tcp) {
        Bytes framed;
        put16(framed, std::uint16_t(message.size()));
        framed.insert(framed.end(), message.begin(), message.end());
        if (send(fd, framed.data(), framed.size(), MSG_NOSIGNAL) != ssize_t(framed.size()))
            return 1;
        std::uint8_t length[2];
        if (recv(fd, length, 2, MSG_WAITALL) == 2)
            count = recv(fd, reply.data(), get16(length), MSG_WAITALL);
    } else {
        send(fd, message.data(), message.size(), 0);
        count = recv(fd, reply.data(), reply.size(), 0);
    }
    close(fd);
    if (count < 12 || get16(reply.data()) != id) {
        std::printf("no answer\n");
        return 1;
    }
    reply.resize(std::size_t(count));
    std::printf("rcode=%d answers=%d tc=%d address=%s\n", reply[3] & 0x0f, get16(&reply[6]),
                (reply[2] & 0x02) ? 1 : 0, firstAddress(reply).c_str());
    return 0;
}

int flood(const char* server, long count, double seconds) {
    const sockaddr_in to = endpoint(server);
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    const int size = 8 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return 1;
    const std::uint32_t run = std::uint32_t(randomId()) << 16 | randomId();
    long sent = 0, noError = 0, serverFailure = 0, other = 0;
    std::uint8_t buffer[4096];
    const auto drain = [&] {
        for (;;) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got < 4)
                return;
            const int rcode = buffer[3] & 0x0f;
            (rcode == 0 ? noError : rcode == 2 ? serverFailure : other)++;
        }
    };
    const Clock::time_point start = Clock::now();
    while (sent < count) {
        // Paced: the questions due by now, then the answers that came meanwhile.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long due = std::min(count, long(double(count) * elapsed / seconds) + 1);
        for (; sent < due; ++sent) {
            char name[64];
            std::snprintf(name, sizeof name, "f%08x-%ld.flood.test", run, sent);
            const Bytes message = query(std::uint16_t(sent), name, 1);
            if (send(fd, message.data(), message.size(), 0) < 0 && errno == EAGAIN) {
                pollfd writable{fd, POLLOUT, 0};
                poll(&writable, 1, 10);
                --sent;
                break;
            }
        }
        drain();
        pollfd readable{fd, POLLIN, 0};
        poll(&readable, 1, 1);
    }
    const double sending = std::chrono::duration<double>(Clock::now() - start).count();
    // The answers still on their way: until none came for a second.
    for (;;) {
        pollfd readable{fd, POLLIN, 0};
        if (poll(&readable, 1, 1000) != 1)
            break;
        drain();
    }
    close(fd);
    std::printf("sent=%ld noerror=%ld servfail=%ld other=%ld lost=%ld seconds=%.3f\n", sent, noError,
                serverFailure, other, sent - noError - serverFailure - other, sending);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 5 && args[0] == "ask" && (args[4] == "udp" || args[4] == "tcp"))
        return ask(argv[2], args[2], args[3], args[4] == "tcp");
    if (args.size() == 4 && args[0] == "flood")
        return flood(argv[2], std::atol(argv[3]), std::atof(argv[4]));
    std::fprintf(stderr,
                 "usage: velmo-dns-probe ask SERVER TYPE NAME udp|tcp | flood SERVER COUNT SECONDS\n");
    return 2;
}
