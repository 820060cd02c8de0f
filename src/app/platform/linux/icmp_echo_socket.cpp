#include "platform/linux/icmp_echo_socket.h"

#include "next_emission.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QRandomGenerator>

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// Room for any echo reply we send for and for the IP header and quote of an ICMP error.
constexpr size_t kReceiveBufferSize = 2048;
constexpr size_t kControlBufferSize = 512;

quint16 nextSequence() {
    static std::atomic<quint16> sequence = quint16(QRandomGenerator::global()->bounded(1, 0x10000));
    return sequence++;
}

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString addressText(quint32 address) {
    return QHostAddress(address).toString();
}

QString describeError(quint8 type, quint8 code, const QString& from) {
    QString what;
    switch (type) {
    case icmp_packet::kDestinationUnreachable:
        what = QStringLiteral("destination unreachable");
        break;
    case icmp_packet::kTimeExceeded:
        what = QStringLiteral("time exceeded");
        break;
    case icmp_packet::kParameterProblem:
        what = QStringLiteral("parameter problem");
        break;
    default:
        what = QStringLiteral("ICMP error type %1").arg(type);
    }
    return QStringLiteral("%1 (code %2) from %3").arg(what).arg(code).arg(from);
}

template <class T> const T* controlData(const msghdr& message, int level, int type) {
    for (const cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(header)))
        if (header->cmsg_level == level && header->cmsg_type == type &&
            header->cmsg_len >= CMSG_LEN(sizeof(T)))
            return reinterpret_cast<const T*>(CMSG_DATA(header));
    return nullptr;
}

// One message taken from the socket with its peer address and control data. The header points into
// the object itself, so it is neither copied nor moved.
struct ReceivedMessage {
    char data[kReceiveBufferSize];
    alignas(cmsghdr) char control[kControlBufferSize];
    sockaddr_in peer{};
    iovec buffer{data, sizeof data};
    msghdr header{};
    ssize_t size = -1;

    ReceivedMessage(int fd, int flags) {
        header.msg_name = &peer;
        header.msg_namelen = sizeof peer;
        header.msg_iov = &buffer;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        size = ::recvmsg(fd, &header, flags);
    }
    ReceivedMessage(const ReceivedMessage&) = delete;
    ReceivedMessage& operator=(const ReceivedMessage&) = delete;

    QByteArrayView bytes() const { return QByteArrayView(data, size); }
};

qint64 nanoseconds(const timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

} // namespace

std::unique_ptr<IcmpEchoSocket> IcmpEchoSocket::open(Kind kind) {
    const int type = kind == Kind::datagram ? SOCK_DGRAM : SOCK_RAW;
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return nullptr;
    const int on = 1;
    // The kernel's receive time, so that a busy event loop does not lengthen the round trip.
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    if (kind == Kind::datagram) {
        // ICMP errors about our echo arrive with their details in the error queue.
        ::setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    } else {
        // Spares the socket the echo requests and other ICMP traffic of the host.
        icmp_filter filter{};
        filter.data = ~((1U << ICMP_ECHOREPLY) | (1U << ICMP_DEST_UNREACH) | (1U << ICMP_TIME_EXCEEDED) |
                        (1U << ICMP_PARAMETERPROB));
        ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    }
    return std::unique_ptr<IcmpEchoSocket>(new IcmpEchoSocket(kind, fd));
}

IcmpEchoSocket::IcmpEchoSocket(Kind kind, int fd)
    : kind_(kind), fd_(fd), notifier_(fd, QSocketNotifier::Read) {
    notifier_.setEnabled(false);
    connect(&notifier_, &QSocketNotifier::activated, this, &IcmpEchoSocket::readWhatArrived);
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, [this] { take({std::nullopt, QStringLiteral("time-out")}); });
}

IcmpEchoSocket::~IcmpEchoSocket() {
    notifier_.setEnabled(false);
    ::close(fd_);
}

QCoro::Task<EchoOutcome> IcmpEchoSocket::exchange(IcmpEchoRequest request) {
    const int timeToLive = request.timeToLive;
    if (::setsockopt(fd_, SOL_IP, IP_TTL, &timeToLive, sizeof timeToLive) != 0)
        co_return EchoOutcome{std::nullopt, QStringLiteral("time-to-live refused: ") + errnoText(errno)};
    // A datagram socket's identifier is the kernel's choice; it overwrites ours.
    sent_ = {request.address.toIPv4Address(), quint16(QRandomGenerator::global()->generate()),
             nextSequence()};
    const QByteArray packet = icmp_packet::echoRequest(sent_.identifier, sent_.sequence);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(sent_.address);
    ::clock_gettime(CLOCK_REALTIME, &sentAt_);
    sinceSent_.start();
    if (::sendto(fd_, packet.constData(), size_t(packet.size()), 0, reinterpret_cast<sockaddr*>(&destination),
                 sizeof destination) < 0)
        co_return EchoOutcome{std::nullopt, QStringLiteral("not sent: ") + errnoText(errno)};
    deadline_.start(request.timeout);
    notifier_.setEnabled(true);
    co_await nextEmission(this, &IcmpEchoSocket::outcomeTaken);
    co_return *outcome_;
}

void IcmpEchoSocket::readWhatArrived() {
    if (kind_ == Kind::datagram)
        readErrorQueue();
    readMessages();
}

void IcmpEchoSocket::readErrorQueue() {
    while (!outcome_) {
        // The address of a queued error is the destination of the packet that caused it.
        const ReceivedMessage queued(fd_, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (queued.size < 0)
            return;
        const auto* error = controlData<sock_extended_err>(queued.header, SOL_IP, IP_RECVERR);
        if (!error || error->ee_origin != SO_EE_ORIGIN_ICMP)
            continue;
        if (!icmp_packet::quotesSentEcho(queued.bytes(), ntohl(queued.peer.sin_addr.s_addr), sent_))
            continue;
        const auto* offender = reinterpret_cast<const sockaddr_in*>(SO_EE_OFFENDER(error));
        const QString from = offender->sin_family == AF_INET ? addressText(ntohl(offender->sin_addr.s_addr))
                                                             : QStringLiteral("?");
        take({std::nullopt, describeError(error->ee_type, error->ee_code, from)});
    }
}

void IcmpEchoSocket::readMessages() {
    while (!outcome_) {
        // Stops at an empty queue, and at an error the kernel noted for the socket: its details are
        // in the error queue, read when the notifier fires again.
        const ReceivedMessage message(fd_, MSG_DONTWAIT);
        if (message.size < 0)
            return;
        if (message.header.msg_flags & MSG_TRUNC)
            continue;
        const QByteArrayView received = message.bytes();
        const quint32 from = ntohl(message.peer.sin_addr.s_addr);
        const icmp_packet::Verdict verdict = kind_ == Kind::datagram
                                                 ? icmp_packet::readDatagramMessage(received, from, sent_)
                                                 : icmp_packet::readRawPacket(received, sent_);
        if (verdict.kind == icmp_packet::Verdict::reply)
            take({roundTripMilliseconds(message.header), QStringLiteral("reply")});
        else if (verdict.kind == icmp_packet::Verdict::error)
            take({std::nullopt, describeError(verdict.type, verdict.code, addressText(from))});
    }
}

int IcmpEchoSocket::roundTripMilliseconds(const msghdr& message) const {
    const qint64 waited = sinceSent_.nsecsElapsed();
    qint64 roundTrip = waited;
    if (const auto* received = controlData<timespec>(message, SOL_SOCKET, SCM_TIMESTAMPNS)) {
        const qint64 stamped = nanoseconds(*received) - nanoseconds(sentAt_);
        // The stamps are wall-clock times; if the clock was set in between, the monotonic wait stands.
        if (stamped >= 0 && stamped <= waited)
            roundTrip = stamped;
    }
    return reportedMilliseconds(double(roundTrip) / 1e6);
}

void IcmpEchoSocket::take(EchoOutcome outcome) {
    if (outcome_)
        return;
    outcome_ = std::move(outcome);
    notifier_.setEnabled(false);
    deadline_.stop();
    emit outcomeTaken();
}
