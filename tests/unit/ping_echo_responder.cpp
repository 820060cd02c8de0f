// Stands for the hosts beyond the ping test's router: answers every echo request it receives, but
// only one that arrived with time-to-live 255 and only after a delay, so that a probe reports a known
// round-trip time. For requests to the decoy address it first sends what a probe must not take for
// its answer: a reply from another source, replies with another sequence number or identifier, and a
// "host unreachable" about another sequence number.
//   ping_echo_responder <delay ms> <decoy address> <foreign source address>
// Prints "ready" once it listens; runs until killed. Needs CAP_NET_RAW and a namespace whose kernel
// does not answer echoes itself (net.ipv4.icmp_echo_ignore_all=1).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

uint16_t checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += uint32_t(data[i]) << 8 | data[i + 1];
    if (size % 2)
        sum += uint32_t(data[size - 1]) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return uint16_t(~sum);
}

void put16(uint8_t* at, uint16_t value) {
    at[0] = uint8_t(value >> 8);
    at[1] = uint8_t(value);
}

uint16_t get16(const uint8_t* at) {
    return uint16_t(at[0] << 8 | at[1]);
}

// Sends an ICMP message in an IP packet of our own making, so that the source can be any address.
void sendIcmp(int out, in_addr_t from, in_addr_t to, Bytes icmp) {
    put16(&icmp[2], 0);
    put16(&icmp[2], checksum(icmp.data(), icmp.size()));
    Bytes packet(20 + icmp.size());
    packet[0] = 0x45;
    put16(&packet[2], uint16_t(packet.size()));
    packet[8] = 64;
    packet[9] = IPPROTO_ICMP;
    std::memcpy(&packet[12], &from, 4);
    std::memcpy(&packet[16], &to, 4);
    put16(&packet[10], checksum(packet.data(), 20));
    std::memcpy(&packet[20], icmp.data(), icmp.size());
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = to;
    if (::sendto(out, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof destination) < 0)
        std::perror("sendto");
}

Bytes replyTo(const Bytes& request, int sequenceShift, int identifierShift) {
    Bytes reply = request;
    reply[0] = 0;
    reply[1] = 0;
    put16(&reply[4], uint16_t(get16(&request[4]) + identifierShift));
    put16(&reply[6], uint16_t(get16(&request[6]) + sequenceShift));
    return reply;
}

// "Host unreachable" quoting the request's IP header and first 8 ICMP bytes, sequence number shifted.
Bytes unreachableAbout(const uint8_t* requestPacket, size_t headerSize, int sequenceShift) {
    Bytes message(8 + headerSize + 8, 0);
    message[0] = 3;
    message[1] = 1;
    std::memcpy(&message[8], requestPacket, headerSize + 8);
    uint8_t* quotedIcmp = &message[8 + headerSize];
    put16(quotedIcmp + 6, uint16_t(get16(quotedIcmp + 6) + sequenceShift));
    return message;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: ping_echo_responder <delay ms> <decoy address> <foreign source address>\n",
                   stderr);
        return 2;
    }
    const useconds_t delay = useconds_t(std::atoi(argv[1])) * 1000;
    const in_addr_t decoy = ::inet_addr(argv[2]);
    const in_addr_t foreign = ::inet_addr(argv[3]);
    const int in = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    const int out = ::socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (in < 0 || out < 0) {
        std::perror("socket");
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        uint8_t packet[2048];
        const ssize_t size = ::recv(in, packet, sizeof packet, 0);
        if (size < 20)
            continue;
        const size_t headerSize = (packet[0] & 0x0F) * 4u;
        if (size_t(size) < headerSize + 8 || packet[9] != IPPROTO_ICMP || packet[headerSize] != 8)
            continue;
        in_addr_t source;
        in_addr_t destination;
        std::memcpy(&source, &packet[12], 4);
        std::memcpy(&destination, &packet[16], 4);
        if (packet[8] != 255) {
            std::fprintf(stderr, "ignored an echo request with time-to-live %d\n", packet[8]);
            continue;
        }
        const Bytes request(packet + headerSize, packet + size);
        if (destination == decoy) {
            sendIcmp(out, foreign, source, replyTo(request, 0, 0));
            sendIcmp(out, destination, source, replyTo(request, 1, 0));
            sendIcmp(out, destination, source, replyTo(request, 0, 1));
            sendIcmp(out, destination, source, unreachableAbout(packet, headerSize, 1));
        }
        ::usleep(delay);
        sendIcmp(out, destination, source, replyTo(request, 0, 0));
    }
}
