#pragma once

#include "platform/icmp_echo.h"
#include "platform/linux/echo_outcome.h"
#include "platform/linux/icmp_packet.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <ctime>
#include <memory>
#include <optional>

// One echo over a non-blocking ICMP socket of this process. The reply is awaited on the calling
// thread's event loop (a socket notifier and a deadline timer), so that thread never blocks.
class IcmpEchoSocket : public QObject {
    Q_OBJECT

public:
    enum class Kind {
        // Unprivileged, for the groups in net.ipv4.ping_group_range. The kernel picks the identifier
        // and hands the socket only the replies and errors that carry it.
        datagram,
        // Needs CAP_NET_RAW and sees every ICMP message the host receives.
        raw,
    };

    // Nothing when the system does not let this process open such a socket.
    static std::unique_ptr<IcmpEchoSocket> open(Kind kind);
    ~IcmpEchoSocket() override;

    Kind kind() const { return kind_; }

    // Sends the echo request and completes with the first outcome that concerns it. One exchange per
    // socket.
    QCoro::Task<EchoOutcome> exchange(IcmpEchoRequest request);

signals:
    void outcomeTaken();

private:
    IcmpEchoSocket(Kind kind, int fd);

    void readWhatArrived();
    void readErrorQueue();
    void readMessages();
    int roundTripMilliseconds(const struct msghdr& message) const;
    void take(EchoOutcome outcome);

    const Kind kind_;
    const int fd_;
    QSocketNotifier notifier_;
    QTimer deadline_;
    icmp_packet::SentEcho sent_;
    timespec sentAt_{};
    QElapsedTimer sinceSent_;
    std::optional<EchoOutcome> outcome_;
};
