#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// Building our echo request and telling what an ICMP message received afterwards means for it.
namespace icmp_packet {

constexpr quint8 kEchoReply = 0;
constexpr quint8 kDestinationUnreachable = 3;
constexpr quint8 kEchoRequest = 8;
constexpr quint8 kTimeExceeded = 11;
constexpr quint8 kParameterProblem = 12;

// The echo we sent, as the messages about it name it; the address in host byte order.
struct SentEcho {
    quint32 address = 0;
    quint16 identifier = 0;
    quint16 sequence = 0;
};

struct Verdict {
    enum Kind { unrelated, reply, error };
    Kind kind = unrelated;
    quint8 type = 0; // of the message, for the log
    quint8 code = 0;
};

// An echo request with the usual 56 bytes of payload and its checksum.
QByteArray echoRequest(quint16 identifier, quint16 sequence);

// The Internet checksum (RFC 1071); 0 over a message that carries a correct one.
quint16 checksum(QByteArrayView bytes);

// A message from a datagram ICMP socket: the ICMP message without its IP header, sent by source (host
// byte order). The kernel chose the identifier and delivers only messages that carry it, so the
// sequence number and the source decide.
Verdict readDatagramMessage(QByteArrayView message, quint32 source, const SentEcho& echo);

// What a datagram ICMP socket's error queue quotes of the echo an error is about (our ICMP header
// onwards) and the address that echo went to.
bool quotesSentEcho(QByteArrayView quoted, quint32 destination, const SentEcho& echo);

// A packet from a raw ICMP socket, which sees every ICMP message the host receives: the IP header and
// the ICMP message. A reply counts only from the probed address with our identifier and sequence
// number; an ICMP error counts only when it quotes our echo request.
Verdict readRawPacket(QByteArrayView packet, const SentEcho& echo);

} // namespace icmp_packet
