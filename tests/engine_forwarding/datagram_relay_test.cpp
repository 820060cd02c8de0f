#include "adapter_packet.h"
#include "dante_line.h"
#include "direct_connector.h"
#include "event_loop.h"
#include "fake_ip_pool.h"
#include "forwarding_settings.h"
#include "hostile_socks_line.h"
#include "icmp_echo_relay.h"
#include "ipv4_packet.h"
#include "ipv6_refusal.h"
#include "name_resolver.h"
#include "network_namespace.h"
#include "process_helpers.h"
#include "socket_helpers.h"
#include "udp_relay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <thread>

// UDP, DNS and ICMP echo through the relays on a real TUN adapter. Two network namespaces of the
// test's own, joined by a veth pair:
// - "cli" (172.31.9.1) holds the adapter (10.0.0.1/30); every unmarked packet is routed into it, the
//   engine's marked sockets take the main table. The test thread enters it, so its sockets, the
//   adapter and the relays' loop all live there.
// - "srv" (172.31.9.2) runs dante with a login, UDP ASSOCIATE allowed, as the line on port 1080,
//   dnsmasq as the real resolver, and a UDP echo on port 7777. dante resolves echo.test itself. Lines
//   of the tests' own (HostileSocksLine) listen beside it on port 1081.
namespace {

using namespace std::chrono_literals;
using dataplane::Endpoint;
using dataplane::makeIpv4;

constexpr char kLineUser[] = "velmo-udp";
constexpr char kLinePassword[] = "udp-line-pass";
const dataplane::Ipv4Address kServer = makeIpv4(172, 31, 9, 2);
const dataplane::Ipv4Address kClient = makeIpv4(172, 31, 9, 1);
constexpr quint16 kEchoPort = 7777;

qint64 residentKilobytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// The namespaces, the servers in "srv" and the adapter in "cli".
class DatagramSandbox {
public:
    DatagramSandbox() { unavailable_ = setUp(); }
    ~DatagramSandbox() { tearDown(); }
    const QString& unavailable() const { return unavailable_; }
    int adapterFd() const { return adapterFd_; }

    int inCli(const QStringList& command, QString* output = nullptr) {
        return network_namespace::runIn(cli_, command, output);
    }
    int inSrv(const QStringList& command, QString* output = nullptr) {
        return network_namespace::runIn(srv_, command, output);
    }
    // A socket bound in "srv" to the server's address and this port (listening, for TCP), for a
    // resolver of the test's own.
    int boundInSrv(quint16 port, int type = SOCK_DGRAM) {
        int cli = network_namespace::enter(srv_);
        if (cli < 0)
            return -1;
        const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        const sockaddr_in address = forwarding::toSockaddr({kServer, port});
        const bool bound = fd >= 0 &&
                           bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                           (type != SOCK_STREAM || listen(fd, 4) == 0);
        network_namespace::returnHome(cli);
        if (!bound && fd >= 0)
            close(fd);
        return bound ? fd : -1;
    }
    // A TCP socket listening in "srv" on the server's address and this port, for a line of the test's own.
    int listeningInSrv(quint16 port) {
        int cli = network_namespace::enter(srv_);
        if (cli < 0)
            return -1;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const sockaddr_in address = forwarding::toSockaddr({kServer, port});
        const bool listening = fd >= 0 &&
                               bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                               listen(fd, 64) == 0;
        network_namespace::returnHome(cli);
        if (!listening && fd >= 0)
            close(fd);
        return listening ? fd : -1;
    }
    // The sender of the last datagram the echo server got, and how many it got.
    Endpoint lastEchoSender() const {
        const quint64 sender = lastSender_.load();
        return Endpoint{{quint32(sender >> 16)}, quint16(sender & 0xffff)};
    }
    qint64 echoIcmpRequestsSeen() {
        QString snmp;
        inSrv({QStringLiteral("cat"), QStringLiteral("/proc/net/snmp")}, &snmp);
        const QStringList lines = snmp.split(u'\n');
        for (int i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i].startsWith(QStringLiteral("Icmp:")) &&
                lines[i + 1].startsWith(QStringLiteral("Icmp:"))) {
                const QStringList names = lines[i].split(u' ', Qt::SkipEmptyParts);
                const QStringList values = lines[i + 1].split(u' ', Qt::SkipEmptyParts);
                const qsizetype at = names.indexOf(QStringLiteral("InEchos"));
                return at > 0 && at < values.size() ? values[at].toLongLong() : -1;
            }
        }
        return -1;
    }

private:
    QString setUp();
    QString startDnsmasq();
    QString startLine();
    bool startEcho();
    void tearDown();
    bool waitForListener(const QString& flags, const QString& endpoint);

    QString unavailable_;
    QString cli_;
    QString srv_;
    bool created_ = false;
    int homeNamespace_ = -1;
    int adapterFd_ = -1;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> dnsmasq_;
    std::unique_ptr<QProcess> line_;
    int echoFd_ = -1;
    int echoWake_ = -1;
    std::thread echoThread_;
    std::atomic<quint64> lastSender_ = 0;
};

QString DatagramSandbox::setUp() {
    if (const QString why = network_namespace::unavailable(); !why.isEmpty())
        return why;
    if (!folder_.isValid())
        return QStringLiteral("cannot create a temporary folder");
    const QString base = QStringLiteral("velmo-dgram-%1-%2")
                             .arg(QCoreApplication::applicationPid())
                             .arg(QRandomGenerator::global()->bounded(1u << 20));
    cli_ = base + QStringLiteral("-c");
    srv_ = base + QStringLiteral("-s");
    if (const QString error = network_namespace::add(cli_); !error.isEmpty())
        return error;
    created_ = true;
    if (const QString error = network_namespace::add(srv_); !error.isEmpty())
        return error;
    const QList<QStringList> links = {
        {QStringLiteral("-n"), cli_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
         QStringLiteral("up")},
        {QStringLiteral("-n"), srv_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
         QStringLiteral("up")},
        {QStringLiteral("-n"), cli_, QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("vdgc"),
         QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
         QStringLiteral("vdgs"), QStringLiteral("netns"), srv_},
        {QStringLiteral("-n"), cli_, QStringLiteral("addr"), QStringLiteral("add"),
         QStringLiteral("172.31.9.1/24"), QStringLiteral("dev"), QStringLiteral("vdgc")},
        {QStringLiteral("-n"), cli_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vdgc"),
         QStringLiteral("up")},
        {QStringLiteral("-n"), srv_, QStringLiteral("addr"), QStringLiteral("add"),
         QStringLiteral("172.31.9.2/24"), QStringLiteral("dev"), QStringLiteral("vdgs")},
        {QStringLiteral("-n"), srv_, QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vdgs"),
         QStringLiteral("up")},
    };
    for (const QStringList& link : links) {
        QString output;
        if (test_process::runCommand(QStringList{QStringLiteral("ip")} + link, &output) != 0)
            return QStringLiteral("cannot set up the namespaces: %1").arg(output);
    }

    // The adapter is made from inside "cli": a TUN device belongs to the namespace that opens it.
    homeNamespace_ = network_namespace::enter(cli_);
    if (homeNamespace_ < 0)
        return QStringLiteral("cannot enter the test's namespace");
    adapterFd_ = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, "vdgt", IFNAMSIZ - 1);
    if (adapterFd_ < 0 || ioctl(adapterFd_, TUNSETIFF, &request) != 0)
        return QStringLiteral("cannot create a TUN adapter");
    const QList<QStringList> routing = {
        {QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.0.0.1/30"), QStringLiteral("dev"),
         QStringLiteral("vdgt")},
        {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("vdgt"), QStringLiteral("up")},
        {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
         QStringLiteral("vdgt"), QStringLiteral("table"), QStringLiteral("100")},
        {QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("pref"), QStringLiteral("100"),
         QStringLiteral("fwmark"), QStringLiteral("0x564d"), QStringLiteral("lookup"),
         QStringLiteral("main")},
        {QStringLiteral("rule"), QStringLiteral("add"), QStringLiteral("pref"), QStringLiteral("200"),
         QStringLiteral("lookup"), QStringLiteral("100")},
    };
    for (const QStringList& step : routing) {
        QString output;
        if (test_process::runCommand(QStringList{QStringLiteral("ip"), QStringLiteral("-n"), cli_} + step,
                                     &output) != 0)
            return QStringLiteral("cannot route into the adapter: %1").arg(output);
    }
    // Replies to the marked sockets arrive on the veth while the unmarked route leads into the
    // adapter; strict reverse-path filtering (the engine's own business in production) is off here.
    for (const char* key : {"net.ipv4.conf.all.rp_filter=0", "net.ipv4.conf.vdgc.rp_filter=0"})
        inCli({QStringLiteral("sysctl"), QStringLiteral("-qw"), QString::fromLatin1(key)});

    if (!startEcho())
        return QStringLiteral("cannot start the UDP echo");
    if (const QString error = startDnsmasq(); !error.isEmpty())
        return error;
    return startLine();
}

bool DatagramSandbox::startEcho() {
    // Made while the thread visits "srv", so the socket lives there.
    int cli = network_namespace::enter(srv_); // the test thread lives in "cli"
    if (cli < 0)
        return false;
    echoFd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = forwarding::toSockaddr({kServer, kEchoPort});
    const bool bound =
        echoFd_ >= 0 && bind(echoFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    network_namespace::returnHome(cli);
    if (!bound)
        return false;
    echoWake_ = eventfd(0, EFD_CLOEXEC);
    echoThread_ = std::thread([this] {
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{echoFd_, POLLIN, 0}, {echoWake_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 || fds[1].revents)
                return;
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t count =
                recvfrom(echoFd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (count < 0)
                continue;
            lastSender_ = (quint64(ntohl(from.sin_addr.s_addr)) << 16) | ntohs(from.sin_port);
            sendto(echoFd_, buffer, size_t(count), 0, reinterpret_cast<const sockaddr*>(&from), length);
        }
    });
    return true;
}

bool DatagramSandbox::waitForListener(const QString& flags, const QString& endpoint) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QString sockets;
        inSrv({QStringLiteral("ss"), flags}, &sockets);
        if (sockets.contains(endpoint))
            return true;
        QThread::msleep(50);
    }
    return false;
}

QString DatagramSandbox::startDnsmasq() {
    const QString dnsmasq = QStandardPaths::findExecutable(
        QStringLiteral("dnsmasq"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (dnsmasq.isEmpty())
        return QStringLiteral("dnsmasq (dnsmasq-base) is not installed");
    dnsmasq_ = std::make_unique<QProcess>();
    dnsmasq_->setProcessChannelMode(QProcess::MergedChannels);
    dnsmasq_->start(QStringLiteral("ip"),
                    {QStringLiteral("netns"), QStringLiteral("exec"), srv_, dnsmasq,
                     QStringLiteral("--no-daemon"), QStringLiteral("--conf-file=/dev/null"),
                     QStringLiteral("--user=root"), QStringLiteral("--listen-address=172.31.9.2"),
                     QStringLiteral("--bind-interfaces"), QStringLiteral("--no-resolv"),
                     QStringLiteral("--no-hosts"),
                     QStringLiteral("--pid-file=%1").arg(folder_.filePath(QStringLiteral("dnsmasq.pid"))),
                     QStringLiteral("--txt-record=hello.test,velmo txt"),
                     QStringLiteral("--address=/direct.test/172.31.9.2"),
                     // A resolver's answer that points back into the adapter's network.
                     QStringLiteral("--address=/loop.test/10.0.0.2")});
    if (!dnsmasq_->waitForStarted(10000) ||
        !waitForListener(QStringLiteral("-Hlun"), QStringLiteral("172.31.9.2:53")))
        return QStringLiteral("dnsmasq did not start: %1").arg(QString::fromUtf8(dnsmasq_->readAll()));
    return {};
}

QString DatagramSandbox::startLine() {
    line_ = std::make_unique<QProcess>();
    // dante resolves echo.test itself, from its own /etc/hosts.
    const QString error =
        startDanteLine(*line_, DanteLine{srv_, folder_.path(), QString::fromLatin1(kLineUser),
                                         QString::fromLatin1(kLinePassword),
                                         QStringLiteral("logoutput: stderr\n"
                                                        "internal: 172.31.9.2 port = 1080\n"
                                                        "external: vdgs\n"
                                                        "clientmethod: none\n"
                                                        "socksmethod: username\n"
                                                        "user.privileged: root\n"
                                                        "user.unprivileged: nobody\n"
                                                        "client pass { from: 0.0.0.0/0 to: 0.0.0.0/0 }\n"
                                                        "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: "
                                                        "connect udpassociate }\n"
                                                        "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 command: "
                                                        "udpreply }\n"),
                                         QStringLiteral("127.0.0.1 localhost\n172.31.9.2 echo.test\n")});
    if (!error.isEmpty())
        return error;
    if (!waitForListener(QStringLiteral("-Hltn"), QStringLiteral("172.31.9.2:1080")))
        return QStringLiteral("dante did not start: %1").arg(QString::fromUtf8(line_->readAll()));
    return {};
}

void DatagramSandbox::tearDown() {
    if (echoThread_.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(echoWake_, &one, sizeof one);
        echoThread_.join();
    }
    for (int fd : {echoFd_, echoWake_, adapterFd_}) {
        if (fd >= 0)
            close(fd);
    }
    for (auto* process : {&dnsmasq_, &line_}) {
        if (*process) {
            (*process)->kill();
            (*process)->waitForFinished(5000);
            process->reset();
        }
    }
    network_namespace::returnHome(homeNamespace_);
    if (created_) {
        for (const QString& name : {cli_, srv_})
            network_namespace::remove(name);
    }
}

// The relays on a loop thread of their own, fed from the adapter as the data plane's dispatcher
// feeds them: IPv4 UDP to the UdpRelay, echo requests to the IcmpEchoRelay, IPv6 to the refusal.
class RelayLoop {
public:
    RelayLoop(int adapterFd, forwarding::ForwardingSettings settings, forwarding::UdpRelayLimits limits = {})
        : adapterFd_(adapterFd), settings_(std::move(settings)) {
        const forwarding::PacketWriter write = [this](dataplane::ByteView packet) {
            [[maybe_unused]] const ssize_t written = ::write(adapterFd_, packet.data(), packet.size());
        };
        udp_ = std::make_unique<forwarding::UdpRelay>(loop_, settings_, fakeIps_, write, limits);
        icmp_ = std::make_unique<forwarding::IcmpEchoRelay>(loop_, settings_, write);
        // Packets that were waiting in the adapter from an earlier test are not this test's.
        while (read(adapterFd_, buffer_.data(), buffer_.size()) > 0) {
        }
        loop_.watch(adapterFd_, 0x001 /* EPOLLIN */, [this, write](std::uint32_t) {
            for (int round = 0; round < 256; ++round) {
                const ssize_t count = read(adapterFd_, buffer_.data(), buffer_.size());
                if (count <= 0)
                    break;
                dispatch(dataplane::ByteView(buffer_.data(), std::size_t(count)), write);
                ++packetsRead_;
            }
            sessions_ = udp_->sessionCount();
        });
        thread_ = std::thread([this] { loop_.run(); });
    }
    ~RelayLoop() {
        loop_.stop();
        thread_.join();
        loop_.unwatch(adapterFd_);
    }
    std::size_t sessions() const { return sessions_; }
    // Every packet the relays got from the adapter: the applications' and any that looped back.
    std::size_t packetsRead() const { return packetsRead_; }

private:
    void dispatch(dataplane::ByteView bytes, const forwarding::PacketWriter& write) {
        const forwarding::AdapterPacket parsed = forwarding::classifyAdapterPacket(bytes);
        if (const auto* udp = std::get_if<forwarding::UdpPacket>(&parsed)) {
            udp_->onDatagram(udp->ip, udp->udp);
        } else if (const auto* echo = std::get_if<forwarding::EchoRequestPacket>(&parsed)) {
            icmp_->onEchoRequest(echo->ip, echo->icmp);
        } else if (std::holds_alternative<forwarding::Ipv6Packet>(parsed)) {
            if (const auto refusal = forwarding::refuseIpv6Packet(bytes))
                write(*refusal);
        }
    }

    int adapterFd_;
    forwarding::ForwardingSettings settings_;
    forwarding::EventLoop loop_;
    dataplane::FakeIpPool fakeIps_;
    std::unique_ptr<forwarding::UdpRelay> udp_;
    std::unique_ptr<forwarding::IcmpEchoRelay> icmp_;
    std::array<std::uint8_t, 65536> buffer_{};
    std::atomic<std::size_t> sessions_ = 0;
    std::atomic<std::size_t> packetsRead_ = 0;
    std::thread thread_;
};

forwarding::ForwardingSettings settingsWith(std::vector<dataplane::RouteRule> rules = {}) {
    forwarding::ForwardingSettings settings;
    settings.adapterAddress = makeIpv4(10, 0, 0, 1);
    settings.portalAddress = makeIpv4(10, 0, 0, 2);
    settings.adapterPrefixLength = 30;
    settings.socksServer = {kServer, 1080};
    settings.socksUsername = kLineUser;
    settings.socksPassword = kLinePassword;
    settings.dnsServer = Endpoint{kServer, 53};
    settings.rules = std::move(rules);
    return settings;
}

struct Received {
    Endpoint from;
    QByteArray data;
};

// One datagram from a fresh socket of the test's (its packets enter the adapter), and the first reply.
std::optional<Received> exchange(Endpoint to, const QByteArray& data, int timeoutMs = 3000) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = forwarding::toSockaddr(to);
    sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<const sockaddr*>(&address),
           sizeof address);
    pollfd readable{fd, POLLIN, 0};
    std::optional<Received> received;
    if (poll(&readable, 1, timeoutMs) == 1) {
        char buffer[65536];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const ssize_t count =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (count >= 0)
            received =
                Received{{{ntohl(from.sin_addr.s_addr)}, ntohs(from.sin_port)}, QByteArray(buffer, count)};
    }
    close(fd);
    return received;
}

QByteArray dnsQuery(quint16 id, const QByteArray& name, quint16 type) {
    QByteArray query;
    query += char(id >> 8);
    query += char(id & 0xff);
    query += QByteArray::fromHex("01000001000000000000");
    for (const QByteArray& label : name.split('.')) {
        query += char(label.size());
        query += label;
    }
    query += '\0';
    query += char(type >> 8);
    query += char(type & 0xff);
    query += QByteArray::fromHex("0001");
    return query;
}

quint16 word(const QByteArray& bytes, qsizetype at) {
    return quint16((quint8(bytes[at]) << 8) | quint8(bytes[at + 1]));
}

const Endpoint kLanResolver{makeIpv4(192, 168, 77, 53), 53};

// The fake address the engine hands out for name, read from its answer.
std::optional<dataplane::Ipv4Address> fakeAddressFor(const QByteArray& name) {
    const auto reply = exchange(kLanResolver, dnsQuery(0x5151, name, 1));
    if (!reply || reply->data.size() < 16 || word(reply->data, 6) != 1)
        return std::nullopt;
    const QByteArray& data = reply->data;
    return dataplane::Ipv4Address{(quint32(word(data, data.size() - 4)) << 16) | word(data, data.size() - 2)};
}

constexpr quint16 kHostileLinePort = 1081;

// One datagram from a fresh socket connected to `to`, and how long until the kernel reported the port
// unreachable the relay answers a refused datagram with: milliseconds, or -1 when it did not come
// within timeoutMs (a reply, or nothing at all).
qint64 millisecondsToRefusal(Endpoint to, int timeoutMs = 3000) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = forwarding::toSockaddr(to);
    QElapsedTimer timer;
    timer.start();
    qint64 elapsed = -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, "hello", 5, 0) == 5) {
        pollfd readable{fd, POLLIN, 0};
        char byte = 0;
        if (poll(&readable, 1, timeoutMs) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) < 0 &&
            errno == ECONNREFUSED)
            elapsed = timer.elapsed();
    }
    close(fd);
    return elapsed;
}

qsizetype openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// A UDP socket in the test's namespace on every local address and this port: what a local service
// would receive.
int localListener(quint16 port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = forwarding::toSockaddr({{0}, port});
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int datagramsWaiting(int fd) {
    int count = 0;
    char buffer[2048];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) >= 0)
        ++count;
    return count;
}

// An echo request from a raw socket of the test's; nothing is waited for.
void sendEchoRequest(dataplane::Ipv4Address to, quint16 sequence) {
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    std::uint8_t request[16] = {8, 0, 0, 0, 0x42, 0x43, std::uint8_t(sequence >> 8), std::uint8_t(sequence)};
    quint32 sum = 0;
    for (std::size_t i = 0; i < sizeof request; i += 2)
        sum += quint32(request[i] << 8 | request[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    request[2] = std::uint8_t(~sum >> 8);
    request[3] = std::uint8_t(~sum & 0xff);
    const sockaddr_in address = forwarding::toSockaddr({to, 0});
    sendto(fd, request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    close(fd);
}

} // namespace

namespace dataplane {
inline char* toString(const Endpoint& endpoint) {
    return qstrdup(formatEndpoint(endpoint).c_str());
}
} // namespace dataplane

class DatagramRelayTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void dnsIsAnsweredWithFakeAddressesOrForwarded();
    void forwardedAnswersMustAnswerTheQuestion();
    void directLookupsHaveAPortAndAnIdOfTheirOwn();
    void udpEchoesThroughTheLine();
    void directUdpGoesAroundTheLine();
    void floodKeepsSessionsAtTheCap();
    void echoRequestsMakeATrueRoundTrip();
    void hostileRelayAddressIsRefused_data();
    void hostileRelayAddressIsRefused();
    void refusedRelayIsAskedAgainOnceAfterABackoff();
    void tcpOnlyLineRefusesUdpAtOnce_data();
    void tcpOnlyLineRefusesUdpAtOnce();
    void directIntoTheAdapterDoesNotLoop();
    void ipv6IsRefusedAtOnce();

private:
    std::unique_ptr<DatagramSandbox> sandbox_;
};

void DatagramRelayTest::initTestCase() {
    sandbox_ = std::make_unique<DatagramSandbox>();
    if (!sandbox_->unavailable().isEmpty()) {
        const QString reason = sandbox_->unavailable();
        sandbox_.reset();
        QSKIP(qPrintable(reason));
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void DatagramRelayTest::cleanupTestCase() {
    sandbox_.reset();
}

void DatagramRelayTest::dnsIsAnsweredWithFakeAddressesOrForwarded() {
    RelayLoop relays(sandbox_->adapterFd(), settingsWith());

    // A resolver on the LAN that does not even exist: the query is captured all the same.
    const auto a = exchange(kLanResolver, dnsQuery(0x1001, "Proxied.Example", 1));
    QVERIFY(a);
    QCOMPARE(a->from, kLanResolver);
    QCOMPARE(word(a->data, 0), quint16(0x1001));
    QCOMPARE(word(a->data, 6), quint16(1));
    const QByteArray& answer = a->data;
    const quint32 address =
        (quint32(word(answer, answer.size() - 4)) << 16) | word(answer, answer.size() - 2);
    QVERIFY(dataplane::isFakeAddress({address}));
    const quint32 ttl = (quint32(word(answer, answer.size() - 10)) << 16) | word(answer, answer.size() - 8);
    QCOMPARE(ttl, quint32(1));

    const auto aaaa = exchange(kLanResolver, dnsQuery(0x1002, "proxied.example", 28));
    QVERIFY(aaaa);
    QCOMPARE(word(aaaa->data, 0), quint16(0x1002));
    QCOMPARE(word(aaaa->data, 2) & 0x000f, 0); // NOERROR
    QCOMPARE(word(aaaa->data, 6), quint16(0)); // and nothing in it

    // TXT goes through the line to the real resolver (dnsmasq) and its reply comes back with the
    // application's id.
    const auto txt = exchange(kLanResolver, dnsQuery(0x1003, "hello.test", 16));
    QVERIFY2(txt, "no reply to the forwarded TXT query");
    QCOMPARE(txt->from, kLanResolver);
    QCOMPARE(word(txt->data, 0), quint16(0x1003));
    QCOMPARE(word(txt->data, 6), quint16(1));
    QVERIFY(txt->data.contains("velmo txt"));
}

// The resolver is the test's own TCP listener behind the line: the queries reach it through dante
// (from the line's address, never the machine's own), one after the other on one connection, and of
// the answers sent back only those with a query's id and question reach the application; an answer
// to another question or with an id nobody asked is ignored.
void DatagramRelayTest::forwardedAnswersMustAnswerTheQuestion() {
    constexpr quint16 kResolverPort = 5353;
    const int resolver = sandbox_->boundInSrv(kResolverPort, SOCK_STREAM);
    QVERIFY(resolver >= 0);
    auto settings = settingsWith();
    settings.dnsServer = Endpoint{kServer, kResolverPort};
    RelayLoop relays(sandbox_->adapterFd(), settings);

    const int application = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in lan = forwarding::toSockaddr(kLanResolver);
    const auto ask = [&](const QByteArray& query) {
        sendto(application, query.constData(), size_t(query.size()), 0,
               reinterpret_cast<const sockaddr*>(&lan), sizeof lan);
    };
    const auto reply = [application](int timeoutMs) {
        pollfd readable{application, POLLIN, 0};
        QByteArray data;
        if (poll(&readable, 1, timeoutMs) == 1) {
            char buffer[2048];
            const ssize_t count = recv(application, buffer, sizeof buffer, 0);
            if (count > 0)
                data = QByteArray(buffer, count);
        }
        return data;
    };

    ask(dnsQuery(0x2001, "first.test", 16));
    ask(dnsQuery(0x2002, "second.test", 16));
    pollfd acceptable{resolver, POLLIN, 0};
    QCOMPARE(poll(&acceptable, 1, 5000), 1);
    sockaddr_in peer{};
    socklen_t peerLength = sizeof peer;
    const int connection = accept(resolver, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    QVERIFY(connection >= 0);
    QCOMPARE(quint32(ntohl(peer.sin_addr.s_addr)), kServer.value); // dante's, not the machine's
    timeval timeout{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const auto receiveQuery = [connection] {
        unsigned char length[2];
        if (recv(connection, length, 2, MSG_WAITALL) != 2)
            return QByteArray();
        QByteArray query((length[0] << 8) | length[1], Qt::Uninitialized);
        if (recv(connection, query.data(), size_t(query.size()), MSG_WAITALL) != query.size())
            return QByteArray();
        return query;
    };
    const auto answer = [connection](QByteArray message) {
        message[2] = char(0x81); // a response
        message[3] = char(0x80);
        QByteArray frame;
        frame += char(message.size() >> 8);
        frame += char(message.size() & 0xff);
        frame += message;
        send(connection, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL);
    };
    const QByteArray first = receiveQuery();
    const QByteArray second = receiveQuery();
    QVERIFY(first.contains("first"));
    QVERIFY(second.contains("second"));

    // The second query's question under the first's id, then the first's under an id nobody asked.
    QByteArray otherQuestion = second;
    otherQuestion.replace(0, 2, first.left(2));
    answer(otherQuestion);
    QByteArray otherId = first;
    otherId[0] = char(first[0] ^ second[0] ^ 0x5a);
    answer(otherId);
    QCOMPARE(reply(1000), QByteArray());

    // The true answers, in any letter case and any order, go through with the application's ids.
    answer(second);
    QCOMPARE(word(reply(3000), 0), quint16(0x2002));
    QByteArray upper = first;
    upper.replace("first", "FIRST");
    answer(upper);
    const QByteArray relayed = reply(3000);
    QCOMPARE(word(relayed, 0), quint16(0x2001));
    QVERIFY(relayed.contains("FIRST"));
    close(connection);
    close(application);
    close(resolver);
}

// The Direct name resolver, the one DNS path around the line: each lookup leaves from a port of its
// own, and a reply counts only on that port with the lookup's id and question. Forged replies come
// first, with another address, and must change nothing.
void DatagramRelayTest::directLookupsHaveAPortAndAnIdOfTheirOwn() {
    constexpr quint16 kResolverPort = 5354;
    const int resolver = sandbox_->boundInSrv(kResolverPort);
    QVERIFY(resolver >= 0);
    forwarding::EventLoop loop;
    forwarding::NameResolver names(loop, Endpoint{kServer, kResolverPort});
    std::map<std::string, std::optional<dataplane::Ipv4Address>> results;
    for (const char* name : {"first.test", "second.test"})
        names.resolve(name, [&results, name](std::optional<dataplane::Ipv4Address> address) {
            results[name] = address;
        });

    const auto receiveQuery = [resolver](sockaddr_in& from) {
        pollfd readable{resolver, POLLIN, 0};
        QByteArray query;
        if (poll(&readable, 1, 3000) == 1) {
            char buffer[2048];
            socklen_t length = sizeof from;
            const ssize_t count =
                recvfrom(resolver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (count > 0)
                query = QByteArray(buffer, count);
        }
        return query;
    };
    // The query turned into an answer with one A record.
    const auto answer = [resolver](QByteArray message, const QByteArray& address, const sockaddr_in& to) {
        message[2] = char(0x81);
        message[3] = char(0x80);
        message[7] = 1;
        message += QByteArray::fromHex("c00c"
                                       "0001"
                                       "0001"
                                       "0000003c"
                                       "0004") +
                   address;
        sendto(resolver, message.constData(), size_t(message.size()), 0,
               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    sockaddr_in firstFrom{};
    const QByteArray first = receiveQuery(firstFrom);
    sockaddr_in secondFrom{};
    const QByteArray second = receiveQuery(secondFrom);
    QVERIFY(first.contains("first") && second.contains("second"));
    QVERIFY(firstFrom.sin_port != secondFrom.sin_port);

    const QByteArray forged = QByteArray::fromHex("06060606");
    QByteArray otherQuestion = second;
    otherQuestion.replace(0, 2, first.left(2));
    answer(otherQuestion, forged, firstFrom);
    QByteArray otherId = first;
    otherId[1] = char(otherId[1] ^ 0x5a);
    answer(otherId, forged, firstFrom);
    answer(first, forged, secondFrom); // another lookup's port
    answer(first, QByteArray::fromHex("cb00710a"), firstFrom);

    loop.runAfter(1s, [&loop] { loop.stop(); });
    loop.run();
    QCOMPARE(results.size(), std::size_t(1));
    QCOMPARE(results["first.test"], std::optional(makeIpv4(203, 0, 113, 10)));
    close(resolver);
}

void DatagramRelayTest::udpEchoesThroughTheLine() {
    RelayLoop relays(sandbox_->adapterFd(), settingsWith());

    // By name: the line resolves echo.test; the reply comes from the fake address the application used.
    const auto fake = fakeAddressFor("echo.test");
    QVERIFY(fake);
    const auto byName = exchange({*fake, kEchoPort}, "through the line by name");
    QVERIFY2(byName, "no echo through the line");
    QCOMPARE(byName->data, QByteArray("through the line by name"));
    QCOMPARE(byName->from, (Endpoint{*fake, kEchoPort}));
    // dante sends from its own address: the datagram went through the line, not around it.
    QCOMPARE(sandbox_->lastEchoSender().address, kServer);

    const auto byAddress = exchange({kServer, kEchoPort}, "through the line by address");
    QVERIFY(byAddress);
    QCOMPARE(byAddress->data, QByteArray("through the line by address"));
    QCOMPARE(byAddress->from, (Endpoint{kServer, kEchoPort}));
    QCOMPARE(sandbox_->lastEchoSender().address, kServer);

    // A fake address that was never handed out is refused at once (port unreachable), not dropped.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in unmapped = forwarding::toSockaddr({makeIpv4(198, 19, 200, 200), 9});
    QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&unmapped), sizeof unmapped), 0);
    QCOMPARE(send(fd, "x", 1, 0), ssize_t(1));
    pollfd readable{fd, POLLIN, 0};
    QCOMPARE(poll(&readable, 1, 2000), 1);
    char byte = 0;
    QCOMPARE(recv(fd, &byte, 1, 0), ssize_t(-1));
    QCOMPARE(errno, ECONNREFUSED);
    close(fd);
}

void DatagramRelayTest::directUdpGoesAroundTheLine() {
    dataplane::RouteRule keyword;
    keyword.kind = dataplane::RouteRule::Kind::DomainKeyword;
    keyword.keyword = "direct";
    keyword.decision = dataplane::RouteDecision::Direct;
    dataplane::RouteRule range;
    range.kind = dataplane::RouteRule::Kind::IpCidr;
    range.range = *dataplane::parseIpv4Cidr("172.31.9.0/24");
    range.decision = dataplane::RouteDecision::Direct;
    RelayLoop relays(sandbox_->adapterFd(), settingsWith({keyword, range}));

    // The name is resolved by the real resolver, the datagram sent from the client's own address.
    const auto fake = fakeAddressFor("direct.test");
    QVERIFY(fake);
    const auto byName = exchange({*fake, kEchoPort}, "direct by name");
    QVERIFY2(byName, "no echo by the Direct path");
    QCOMPARE(byName->data, QByteArray("direct by name"));
    QCOMPARE(byName->from, (Endpoint{*fake, kEchoPort}));
    QCOMPARE(sandbox_->lastEchoSender().address, kClient);

    const auto byAddress = exchange({kServer, kEchoPort}, "direct by address");
    QVERIFY(byAddress);
    QCOMPARE(byAddress->from, (Endpoint{kServer, kEchoPort}));
    QCOMPARE(sandbox_->lastEchoSender().address, kClient);
}

void DatagramRelayTest::floodKeepsSessionsAtTheCap() {
    dataplane::RouteRule range;
    range.kind = dataplane::RouteRule::Kind::IpCidr;
    range.range = *dataplane::parseIpv4Cidr("172.31.9.0/24");
    range.decision = dataplane::RouteDecision::Direct;
    forwarding::UdpRelayLimits limits; // the engine's own cap
    RelayLoop relays(sandbox_->adapterFd(), settingsWith({range}), limits);

    constexpr int kSockets = 500;
    constexpr int kPerSocket = 200; // 100,000 datagrams to 200 ports from 500 sources
    std::vector<int> sockets;
    for (int i = 0; i < kSockets; ++i)
        sockets.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const qint64 before = residentKilobytes();
    const QByteArray payload(512, 'f');
    std::size_t highest = 0;
    for (int round = 0; round < kPerSocket; ++round) {
        const sockaddr_in to = forwarding::toSockaddr({kServer, quint16(20000 + round)});
        for (int fd : sockets)
            sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
        highest = std::max(highest, relays.sessions());
        QThread::usleep(200); // lets the adapter's queue drain now and then
    }
    QThread::msleep(500);
    highest = std::max(highest, relays.sessions());
    const qint64 after = residentKilobytes();
    for (int fd : sockets)
        close(fd);

    QCOMPARE(highest, limits.maximumSessions);
    QCOMPARE(relays.sessions(), limits.maximumSessions);
    QVERIFY2(after - before < 32 * 1024, qPrintable(QStringLiteral("grew by %1 kB").arg(after - before)));
    // Still carrying traffic after the flood.
    const auto echo = exchange({kServer, kEchoPort}, "after the flood");
    QVERIFY(echo);
    QCOMPARE(echo->data, QByteArray("after the flood"));
}

void DatagramRelayTest::echoRequestsMakeATrueRoundTrip() {
    RelayLoop relays(sandbox_->adapterFd(), settingsWith());
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    QVERIFY(fd >= 0);
    const auto ping = [fd](dataplane::Ipv4Address to, quint16 sequence) -> std::optional<QByteArray> {
        QByteArray request = QByteArray::fromHex("08000000") + QByteArray::fromHex("4242") +
                             QByteArray(1, char(sequence >> 8)) + QByteArray(1, char(sequence & 0xff)) +
                             QByteArray("velmo round trip");
        quint32 sum = 0;
        for (qsizetype i = 0; i < request.size(); i += 2)
            sum += word(request + QByteArray(1, '\0'), i);
        while (sum >> 16)
            sum = (sum & 0xffff) + (sum >> 16);
        request[2] = char(~sum >> 8);
        request[3] = char(~sum & 0xff);
        const sockaddr_in address = forwarding::toSockaddr({to, 0});
        sendto(fd, request.constData(), size_t(request.size()), 0,
               reinterpret_cast<const sockaddr*>(&address), sizeof address);
        const QDeadlineTimer deadline(2000);
        while (!deadline.hasExpired()) {
            pollfd readable{fd, POLLIN, 0};
            if (poll(&readable, 1, int(deadline.remainingTime())) != 1)
                break;
            char buffer[2048];
            const ssize_t count = recv(fd, buffer, sizeof buffer, 0);
            const QByteArray packet(buffer, count > 0 ? count : 0);
            if (packet.size() < 28)
                continue;
            const qsizetype ip = (quint8(packet[0]) & 0x0f) * 4;
            const quint32 source = (quint32(word(packet, 12)) << 16) | word(packet, 14);
            // The relay's own exchange on the veth is seen here too; only ours counts.
            if (source == to.value && quint8(packet[ip]) == 0 && word(packet, ip + 4) == 0x4242 &&
                word(packet, ip + 6) == sequence)
                return packet.mid(ip + 8);
        }
        return std::nullopt;
    };

    const qint64 seenBefore = sandbox_->echoIcmpRequestsSeen();
    const auto reply = ping(kServer, 7);
    QVERIFY2(reply, "no echo reply through the adapter");
    QCOMPARE(*reply, QByteArray("velmo round trip"));
    QCOMPARE(sandbox_->echoIcmpRequestsSeen(), seenBefore + 1); // the far host really answered it
    // No host there, and a fake address: no reply, rather than one the engine made up.
    QVERIFY(!ping(makeIpv4(172, 31, 9, 99), 8));
    QVERIFY(!ping(makeIpv4(198, 18, 0, 77), 9));
    close(fd);
}

// The relay address a line answers UDP ASSOCIATE with decides where the root engine sends the
// application's datagrams. Anything but the line's own address is refused: nothing reaches a local
// service, nothing loops back into the adapter, the application hears port unreachable at once, and
// the line is asked once, not again for each later datagram or socket.
void DatagramRelayTest::hostileRelayAddressIsRefused_data() {
    QTest::addColumn<quint32>("address");
    QTest::addColumn<quint16>("port");
    constexpr quint16 kService = 5555;
    QTest::newRow("loopback service") << makeIpv4(127, 0, 0, 1).value << kService;
    QTest::newRow("another loopback address") << makeIpv4(127, 8, 9, 10).value << kService;
    QTest::newRow("adapter's own address") << makeIpv4(10, 0, 0, 1).value << kService;
    QTest::newRow("adapter's gateway") << makeIpv4(10, 0, 0, 2).value << kService;
    QTest::newRow("adapter's broadcast") << makeIpv4(10, 0, 0, 3).value << kService;
    QTest::newRow("fake address") << makeIpv4(198, 18, 0, 5).value << kService;
    QTest::newRow("this machine's LAN address") << kClient.value << kService;
    QTest::newRow("another host") << makeIpv4(172, 31, 9, 3).value << kService;
    QTest::newRow("multicast") << makeIpv4(224, 0, 0, 1).value << kService;
    QTest::newRow("broadcast") << makeIpv4(255, 255, 255, 255).value << kService;
    QTest::newRow("line's address, port 0") << kServer.value << quint16(0);
    QTest::newRow("unspecified address, port 0") << quint32(0) << quint16(0);
}

void DatagramRelayTest::hostileRelayAddressIsRefused() {
    QFETCH(quint32, address);
    QFETCH(quint16, port);
    const int listening = sandbox_->listeningInSrv(kHostileLinePort);
    QVERIFY(listening >= 0);
    HostileSocksLine line(listening, HostileSocksLine::Answer::Relay, {{address}, port});
    const int service = localListener(5555);
    QVERIFY(service >= 0);
    auto settings = settingsWith();
    settings.socksServer = {kServer, kHostileLinePort};
    const qsizetype descriptorsBefore = openDescriptors();
    RelayLoop relays(sandbox_->adapterFd(), settings);

    const qint64 first = millisecondsToRefusal({kServer, kEchoPort});
    QVERIFY2(first >= 0 && first < 2000, qPrintable(QStringLiteral("refused after %1 ms").arg(first)));
    for (int i = 0; i < 10; ++i) {
        const qint64 later = millisecondsToRefusal({kServer, quint16(kEchoPort + i)}, 1000);
        QVERIFY2(later >= 0 && later < 500, qPrintable(QStringLiteral("refused after %1 ms").arg(later)));
    }
    QThread::msleep(500);
    const qsizetype descriptorsDuring = openDescriptors();
    const std::size_t packets = relays.packetsRead();
    const int delivered = datagramsWaiting(service);
    close(service);

    QCOMPARE(delivered, 0);
    QCOMPARE(line.associateRequests(), 1);
    // Our eleven datagrams and perhaps a stray of the adapter's own; one that came round again would
    // come round again and again.
    QVERIFY2(packets <= 16, qPrintable(QStringLiteral("%1 packets").arg(packets)));
    QVERIFY2(relays.sessions() <= 1, qPrintable(QStringLiteral("%1 sessions").arg(relays.sessions())));
    // The loop's own few (epoll, its wake-up, the resolver's socket), no association left open.
    QVERIFY2(descriptorsDuring - descriptorsBefore < 8,
             qPrintable(QStringLiteral("%1 more descriptors").arg(descriptorsDuring - descriptorsBefore)));
}

// After a refused relay address the line is left alone for a back-off (2 s, then doubled); once it is
// over, the first datagram asks the line again and the others that arrive meanwhile, from other
// sockets, are refused rather than asking too.
void DatagramRelayTest::refusedRelayIsAskedAgainOnceAfterABackoff() {
    const int listening = sandbox_->listeningInSrv(kHostileLinePort);
    QVERIFY(listening >= 0);
    HostileSocksLine line(listening, HostileSocksLine::Answer::Relay, {makeIpv4(10, 0, 0, 2), 9});
    auto settings = settingsWith();
    settings.socksServer = {kServer, kHostileLinePort};
    RelayLoop relays(sandbox_->adapterFd(), settings);

    QVERIFY(millisecondsToRefusal({kServer, kEchoPort}) >= 0);
    QCOMPARE(line.associateRequests(), 1);
    QThread::msleep(2200);
    // Five sockets at once: one of them asks the line, all of them are refused.
    std::vector<int> sockets;
    for (int i = 0; i < 5; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = forwarding::toSockaddr({kServer, kEchoPort});
        QCOMPARE(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        QCOMPARE(send(fd, "again", 5, 0), ssize_t(5));
        sockets.push_back(fd);
    }
    for (int fd : sockets) {
        pollfd readable{fd, POLLIN, 0};
        char byte = 0;
        QCOMPARE(poll(&readable, 1, 2000), 1);
        QCOMPARE(recv(fd, &byte, 1, MSG_DONTWAIT), ssize_t(-1));
        QCOMPARE(errno, ECONNREFUSED);
        close(fd);
    }
    QCOMPARE(line.associateRequests(), 2);
    // The second back-off is 4 s: 2.2 s into it the line is still left alone.
    QThread::msleep(2200);
    QVERIFY(millisecondsToRefusal({kServer, kEchoPort}, 1000) >= 0);
    QCOMPARE(line.associateRequests(), 2);
}

// A line that carries TCP only refuses UDP ASSOCIATE, with an error reply or by closing or resetting
// the connection.
// UDP through it is answered with port unreachable at once, to a name (a fake address) as to an
// address, so that the application turns to TCP instead of waiting for its own time-out.
void DatagramRelayTest::tcpOnlyLineRefusesUdpAtOnce_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("byName");
    const int notSupported = int(HostileSocksLine::Answer::CommandNotSupported);
    const int closed = int(HostileSocksLine::Answer::Close);
    const int reset = int(HostileSocksLine::Answer::Reset);
    QTest::newRow("command not supported, by address") << notSupported << false;
    QTest::newRow("command not supported, by name") << notSupported << true;
    QTest::newRow("connection closed, by address") << closed << false;
    QTest::newRow("connection closed, by name") << closed << true;
    QTest::newRow("connection reset, by address") << reset << false;
    QTest::newRow("connection reset, by name") << reset << true;
}

void DatagramRelayTest::tcpOnlyLineRefusesUdpAtOnce() {
    QFETCH(int, answer);
    QFETCH(bool, byName);
    const int listening = sandbox_->listeningInSrv(kHostileLinePort);
    QVERIFY(listening >= 0);
    HostileSocksLine line(listening, HostileSocksLine::Answer(answer));
    auto settings = settingsWith();
    settings.socksServer = {kServer, kHostileLinePort};
    RelayLoop relays(sandbox_->adapterFd(), settings);

    Endpoint destination{kServer, kEchoPort};
    if (byName) {
        const auto fake = fakeAddressFor("echo.test");
        QVERIFY(fake);
        destination.address = *fake;
    }
    for (int i = 0; i < 3; ++i) {
        const qint64 elapsed = millisecondsToRefusal(destination, 5000);
        QVERIFY2(elapsed >= 0 && elapsed < 1500,
                 qPrintable(QStringLiteral("datagram %1 refused after %2 ms").arg(i).arg(elapsed)));
    }
    QCOMPARE(line.associateRequests(), 1);
}

// A Direct range around the adapter's network (the configuration reader refuses it; the data plane must
// not rely on that), and a resolver that answers a Direct name with an address in it: UDP, TCP and
// echo requests to there are refused or dropped, never sent on a marked socket that would carry them
// straight back into the adapter, round and round.
void DatagramRelayTest::directIntoTheAdapterDoesNotLoop() {
    dataplane::RouteRule keyword;
    keyword.kind = dataplane::RouteRule::Kind::DomainKeyword;
    keyword.keyword = "loop";
    keyword.decision = dataplane::RouteDecision::Direct;
    dataplane::RouteRule range;
    range.kind = dataplane::RouteRule::Kind::IpCidr;
    range.range = *dataplane::parseIpv4Cidr("10.0.0.0/8");
    range.decision = dataplane::RouteDecision::Direct;
    const auto settings = settingsWith({keyword, range});
    {
        RelayLoop relays(sandbox_->adapterFd(), settings);
        const auto fake = fakeAddressFor("loop.test");
        QVERIFY(fake);
        const qsizetype descriptorsBefore = openDescriptors();
        const std::size_t packetsBefore = relays.packetsRead();

        const qint64 elapsed = millisecondsToRefusal({makeIpv4(10, 0, 0, 2), 9});
        QVERIFY2(elapsed >= 0 && elapsed < 1500,
                 qPrintable(QStringLiteral("refused after %1 ms").arg(elapsed)));
        const qint64 byName = millisecondsToRefusal({*fake, 9});
        QVERIFY2(byName >= 0 && byName < 1500, qPrintable(QStringLiteral("refused after %1 ms").arg(byName)));
        sendEchoRequest(makeIpv4(10, 0, 0, 2), 1);
        sendEchoRequest(makeIpv4(10, 0, 0, 3), 2);
        QThread::msleep(1000);

        const std::size_t packets = relays.packetsRead() - packetsBefore;
        // The four the test sent (and the port unreachable's own trip, none): a loop makes thousands.
        QVERIFY2(packets <= 6, qPrintable(QStringLiteral("%1 packets").arg(packets)));
        QVERIFY2(
            openDescriptors() - descriptorsBefore <= 2,
            qPrintable(QStringLiteral("%1 more descriptors").arg(openDescriptors() - descriptorsBefore)));
    }

    // TCP: the Direct connector refuses such an address, dialled or resolved, before any connect.
    const std::vector<forwarding::DirectConnector::Destination> destinations = {
        {std::nullopt, {makeIpv4(10, 0, 0, 2), 80}},
        {std::string("loop.test"), {{}, 80}},
        {std::nullopt, {makeIpv4(127, 0, 0, 1), 80}},
        {std::nullopt, {makeIpv4(198, 18, 0, 9), 80}},
    };
    for (const auto& destination : destinations) {
        forwarding::EventLoop loop;
        forwarding::NameResolver resolver(loop, settings.dnsServer);
        std::optional<forwarding::Outbound> outcome;
        forwarding::DirectConnector connector(loop, settings, resolver, destination,
                                              [&](forwarding::Outbound outbound) {
                                                  outcome = std::move(outbound);
                                                  loop.stop();
                                              });
        connector.start();
        const auto safety = loop.runAfter(3s, [&loop] { loop.stop(); });
        loop.run();
        loop.cancel(safety);
        QVERIFY(outcome);
        QCOMPARE(outcome->fd, -1);
        QCOMPARE(
            QByteArray(outcome->failure),
            QByteArray("a Direct destination that would loop back into the adapter or reach this machine"));
    }
}

void DatagramRelayTest::ipv6IsRefusedAtOnce() {
    RelayLoop relays(sandbox_->adapterFd(), settingsWith());
    if (sandbox_->inCli({QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("addr"),
                         QStringLiteral("add"), QStringLiteral("fd00:76:6d::1/64"), QStringLiteral("dev"),
                         QStringLiteral("vdgt"), QStringLiteral("nodad")}) != 0 ||
        sandbox_->inCli({QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("route"),
                         QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("dev"),
                         QStringLiteral("vdgt")}) != 0)
        QSKIP("IPv6 is disabled in this kernel");
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(443);
    inet_pton(AF_INET6, "2001:db8::99", &address.sin6_addr);
    QElapsedTimer timer;
    timer.start();
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    close(fd);
    QCOMPARE(result, -1);
    QCOMPARE(error, ECONNREFUSED);
    QVERIFY(timer.elapsed() < 2000);
}

QTEST_GUILESS_MAIN(DatagramRelayTest)
#include "datagram_relay_test.moc"
