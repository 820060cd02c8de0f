// The TCP path of the data plane in network namespaces of the test's own: an application's
// connection through the adapter, the kernel-stack NAT and the listener, carried through a real
// SOCKS5 server (dante) or directly, and the faults of the line.
#include "data_plane.h"
#include "forwarding_sandbox.h"

#include "fake_ip_pool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace dataplane;

namespace {

// The sandbox's Direct rule covers only .20, so .10 falls to the default rule and goes through the
// line. Both addresses sit on the same loopback and reach the same EchoTarget; only the peer
// address in its greeting tells the paths apart.
const Endpoint kProxiedTarget{makeIpv4(198, 51, 100, 10), ForwardingSandbox::kTargetPort};
const Endpoint kDirectTarget{makeIpv4(198, 51, 100, 20), ForwardingSandbox::kTargetPort};
// The sandbox gives this address to no interface. It lies in the /24 routed into the adapter, so
// whatever answers on port 53 there is the data plane.
const Endpoint kDnsOverTcp{makeIpv4(198, 51, 100, 53), 53};

// Endpoint holds port and address in host byte order, while the socket calls expect network order.
sockaddr_in socketAddress(Endpoint endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = htonl(endpoint.address.value);
    return address;
}

// A blocking client socket with a receive time-out; -errno when connect fails.
int connectTo(Endpoint endpoint, int receiveTimeoutMs = 5000) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Split into seconds and microseconds: 1500 ms becomes {1, 500000}. On Linux the send time-out
    // also bounds connect(), so an unanswered connection attempt cannot hang the test.
    const timeval timeout{receiveTimeoutMs / 1000, (receiveTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const sockaddr_in address = socketAddress(endpoint);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // errno is saved before close(), which may overwrite it. The negated code cannot be
        // mistaken for a descriptor, so callers test fd >= 0 and print strerror(-fd).
        const int code = errno;
        ::close(fd);
        return -code;
    }
    return fd;
}

// Reads one byte at a time so that nothing after the newline is consumed; the echo that follows on
// the same socket would otherwise lose its start. On a time-out, an end of stream or 200 bytes
// without a newline, it returns what it has, and the caller's comparison fails.
QByteArray readLine(int fd) {
    QByteArray line;
    char c = 0;
    while (line.size() < 200 && ::recv(fd, &c, 1, 0) == 1) {
        if (c == '\n')
            return line;
        line += c;
    }
    return line;
}

// TCP may deliver the data in pieces of any size, so this keeps reading until size bytes are
// there. An end of stream, an error or the receive time-out gives false.
bool readExactly(int fd, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t received = ::recv(fd, data + done, size - done, 0);
        if (received <= 0)
            return false;
        done += std::size_t(received);
    }
    return true;
}

// Sends size bytes in chunks and reads each chunk's echo; true when all came back unchanged.
bool echoes(int fd, std::size_t size) {
    // Only whole chunks are sent, so size is rounded up to a multiple of 32 KiB: 1024 sends one
    // chunk of 32768 bytes, and 4 MiB sends 128. Waiting for each echo keeps at most one chunk
    // under way, so the two ends cannot block each other with full buffers.
    QByteArray chunk(32 * 1024, Qt::Uninitialized);
    QByteArray back(chunk.size(), Qt::Uninitialized);
    for (std::size_t sent = 0; sent < size; sent += std::size_t(chunk.size())) {
        // The pattern repeats every 251 bytes, which does not divide the chunk size. The first
        // chunk starts 0, 31, 62 and the second starts at 11, so a chunk that is repeated, lost or
        // shifted does not compare equal.
        for (qsizetype i = 0; i < chunk.size(); ++i)
            chunk[i] = char((sent + std::size_t(i)) * 31 % 251);
        if (::send(fd, chunk.constData(), std::size_t(chunk.size()), MSG_NOSIGNAL) != chunk.size() ||
            !readExactly(fd, back.data(), std::size_t(back.size())) || back != chunk)
            return false;
    }
    return true;
}

// How a connection ended for the application: 0 for an orderly end, the errno of a reset, or
// EAGAIN when it did not end within the receive time-out.
int endOf(int fd) {
    // Data that still arrives is thrown away; only the way the stream finishes counts. Each recv()
    // gets the full time-out anew.
    char buffer[256];
    while (true) {
        const ssize_t received = ::recv(fd, buffer, sizeof buffer, 0);
        if (received == 0)
            return 0;
        if (received < 0)
            return errno == EWOULDBLOCK ? EAGAIN : errno;
    }
}

// A DNS query for name's A record framed for TCP.
QByteArray tcpAddressQuery(const QByteArray& name, quint16 id) {
    // For "direct.test" the message is 2 bytes of id, 10 of header, 12 of labels (6 "direct" 4
    // "test") and 5 closing bytes, 29 in all. The frame puts that length in front as two bytes,
    // high byte first: 0, 29.
    QByteArray message;
    message += char(id >> 8);
    message += char(id & 0xff);
    message += QByteArray::fromHex("01000001000000000000");
    for (const QByteArray& label : name.split('.')) {
        message += char(label.size());
        message += label;
    }
    message += QByteArray::fromHex("0000010001");
    QByteArray framed;
    framed += char(message.size() >> 8);
    framed += char(message.size() & 0xff);
    return framed + message;
}

// The address in the last four bytes of a one-answer A response.
std::optional<Ipv4Address> answeredAddress(int fd, quint16 id) {
    // Takes exactly one framed message off the stream, so a second response on the same connection
    // can be read by the next call. A response with another id gives nullopt, which makes the
    // order of calls a check on the order of answers.
    unsigned char length[2];
    if (!readExactly(fd, reinterpret_cast<char*>(length), 2))
        return std::nullopt;
    QByteArray message((length[0] << 8) | length[1], Qt::Uninitialized);
    // 16 is the 12-byte DNS header plus the 4 address bytes, so indexing from the end below stays
    // inside the message.
    if (!readExactly(fd, message.data(), std::size_t(message.size())) || message.size() < 16 ||
        quint16((quint8(message[0]) << 8) | quint8(message[1])) != id)
        return std::nullopt;
    const auto at = [&](qsizetype i) { return std::uint8_t(message[message.size() - 4 + i]); };
    return makeIpv4(at(0), at(1), at(2), at(3));
}

// A SOCKS server of the test's own on the client namespace's loopback, misbehaving on purpose.
class FakeLine {
public:
    enum class Mode {
        Garbage,          // answers the greeting with an HTTP error
        Stall,            // accepts and never says a word
        DropAfterConnect, // completes CONNECT, sends a few bytes, then resets the connection
    };

    // Port 0 lets the kernel choose a free port, which getsockname() then reads back. The thread
    // starts last, once fd_ and endpoint_ are set. Must be made on the test thread, whose
    // namespace decides which loopback this is.
    explicit FakeLine(Mode mode) : mode_(mode) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = socketAddress({makeIpv4(127, 0, 0, 1), 0});
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        endpoint_ = {makeIpv4(127, 0, 0, 1), ntohs(address.sin_port)};
        thread_ = std::thread([this] { serve(); });
    }

    ~FakeLine() {
        // shutdown() on the listening socket makes a blocked accept4() return with an error on
        // Linux, which ends serve(). A client being served delays the join by its receive
        // time-outs at most. clients_ needs no lock, because it is touched here only after the
        // join.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
        for (int client : clients_)
            ::close(client);
    }

    Endpoint endpoint() const { return endpoint_; }

private:
    // Serves one client at a time. Stall and Garbage leave the client open in clients_ until the
    // destructor, so in those modes it is the data plane that has to end the connection.
    // DropAfterConnect plays a whole SOCKS5 exchange without looking at what it receives: method
    // choice, login, CONNECT, reply.
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // Keeps a client that sends nothing from blocking this thread, and with it the
            // destructor, for longer than two seconds per read.
            const timeval timeout{2, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            clients_.push_back(client);
            char buffer[512];
            if (mode_ == Mode::Stall)
                continue;
            if (::recv(client, buffer, sizeof buffer, 0) <= 0)
                continue;
            if (mode_ == Mode::Garbage) {
                // The array's terminating zero is left out of the send by the - 1.
                const char answer[] = "HTTP/1.0 400 Bad Request\r\n\r\n";
                ::send(client, answer, sizeof answer - 1, MSG_NOSIGNAL);
                continue;
            }
            ::send(client, "\x05\x02", 2, MSG_NOSIGNAL);
            ::recv(client, buffer, sizeof buffer, 0); // login
            ::send(client, "\x01\x00", 2, MSG_NOSIGNAL);
            ::recv(client, buffer, sizeof buffer, 0); // CONNECT
            ::send(client,
                   "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"
                   "early",
                   15, MSG_NOSIGNAL);
            // Gives the 15 bytes just sent, ten of reply and five of payload, time to pass through
            // the data plane. A reset may discard data that the receiver has not read yet, and the
            // test expects to see "early" first.
            QThread::msleep(300);
            // Lingering for zero seconds makes close() send a reset instead of an orderly end,
            // which is the fault this mode stands for.
            const linger abort{1, 0};
            setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            ::close(client);
            // The client is already closed, so it must leave the list or the destructor would
            // close its number again. It is the last entry, as only this thread adds any.
            clients_.pop_back();
        }
    }

    Mode mode_;
    int fd_ = -1;
    Endpoint endpoint_;
    std::thread thread_;
    std::atomic<bool> stopping_ = false;
    std::vector<int> clients_;
};

// Takes the number from the VmRSS line, whose label is six characters long: "VmRSS:  5120 kB"
// gives 5120. Returns -1 when the file or the line is missing.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

} // namespace

// The sandbox and the echo target are costly to set up and are shared by all tests, while each
// test starts a data plane of its own on the shared adapter. That data plane is a local variable,
// so it is gone before the next test starts one on the same descriptor.
class ForwardingTcpTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ForwardingSandbox> sandbox_;
    std::unique_ptr<EchoTarget> target_;

    // Gives a null pointer on failure after logging the reason, so each caller checks the result
    // with QVERIFY before it connects.
    std::unique_ptr<forwarding::DataPlane> startDataPlane(forwarding::ForwardingSettings settings) {
        forwarding::DataPlane::Started started =
            forwarding::DataPlane::start(sandbox_->adapterFd(), settings);
        if (!started.dataPlane)
            qWarning("data plane did not start: %s", started.error.c_str());
        return std::move(started.dataPlane);
    }

private slots:
    void initTestCase() {
        sandbox_ = std::make_unique<ForwardingSandbox>();
        if (!sandbox_->unavailable().isEmpty()) {
            // Copied, because unavailable() returns a reference into the sandbox that the next
            // line destroys. Skipping in initTestCase skips every test of the class.
            const QString reason = sandbox_->unavailable();
            sandbox_.reset();
            QSKIP(qPrintable(reason));
        }
        // Needs the sandbox to be up, since the target's socket is made in the line's namespace.
        target_ = std::make_unique<EchoTarget>(ForwardingSandbox::kTargetPort);
        QVERIFY(target_->listening());
    }

    void cleanupTestCase() {
        // The target's thread and sockets go before the namespace they live in is taken down.
        target_.reset();
        sandbox_.reset();
    }

    void carriesConnectionsThroughTheLineOrDirect_data() {
        QTest::addColumn<quint32>("address");
        QTest::addColumn<QByteArray>("seenPeer");
        // dante connects from its loopback; the Direct rule's range leaves over the veth.
        QTest::newRow("through the line") << kProxiedTarget.address.value << QByteArray("peer 127.0.0.1");
        QTest::newRow("direct by IP-CIDR") << kDirectTarget.address.value << QByteArray("peer 172.31.0.1");
    }

    void carriesConnectionsThroughTheLineOrDirect() {
        QFETCH(quint32, address);
        QFETCH(QByteArray, seenPeer);
        auto dataPlane = startDataPlane(sandbox_->settings());
        QVERIFY(dataPlane);
        const int fd = connectTo({{address}, ForwardingSandbox::kTargetPort});
        QVERIFY2(fd >= 0, strerror(-fd));
        // The greeting names the address the target saw, so this proves which path was taken and
        // not merely that some connection worked.
        QCOMPARE(readLine(fd), seenPeer);
        QVERIFY(echoes(fd, 4 * 1024 * 1024));
        ::shutdown(fd, SHUT_WR);
        QCOMPARE(endOf(fd), 0); // the half-close travels, and the target's end comes back
        ::close(fd);
    }

    void fakeAddressFromDnsOverTcpReachesTheTargetByName() {
        auto dataPlane = startDataPlane(sandbox_->settings());
        QVERIFY(dataPlane);
        const int dns = connectTo(kDnsOverTcp);
        QVERIFY2(dns >= 0, strerror(-dns));
        // Two queries in one write: both answered, in order.
        const QByteArray queries =
            tcpAddressQuery("LocalHost", 0x1234) + tcpAddressQuery("localHOST", 0x4321);
        // The names differ only in case, so equal answers below show that the mapping ignores
        // case. The answers are read in the order of the queries, and answeredAddress() fails on
        // an id out of turn.
        QCOMPARE(::send(dns, queries.constData(), std::size_t(queries.size()), MSG_NOSIGNAL), queries.size());
        const std::optional<Ipv4Address> fake = answeredAddress(dns, 0x1234);
        QVERIFY(fake);
        QVERIFY(isFakeAddress(*fake));
        QCOMPARE(answeredAddress(dns, 0x4321), fake); // one name, one address
        ::close(dns);

        // The line resolves "localhost" at its side: the target on the line's loopback answers.
        const int fd = connectTo({*fake, ForwardingSandbox::kTargetPort});
        QVERIFY2(fd >= 0, strerror(-fd));
        QCOMPARE(readLine(fd), QByteArray("peer 127.0.0.1"));
        QVERIFY(echoes(fd, 64 * 1024));
        ::close(fd);
    }

    void fakeAddressOfADirectNameIsResolvedByTheRealResolver() {
        if (!sandbox_->resolverUnavailable().isEmpty())
            QSKIP(qPrintable(sandbox_->resolverUnavailable()));
        forwarding::ForwardingSettings settings = sandbox_->settings();
        RouteRule keyword;
        keyword.kind = RouteRule::Kind::DomainKeyword;
        keyword.keyword = "direct";
        keyword.decision = RouteDecision::Direct;
        // Placed ahead of the sandbox's rules, so that "direct.test" meets this rule before the
        // default one that would send it through the line.
        settings.rules.insert(settings.rules.begin(), keyword);
        auto dataPlane = startDataPlane(settings);
        QVERIFY(dataPlane);
        const int dns = connectTo(kDnsOverTcp);
        QVERIFY2(dns >= 0, strerror(-dns));
        // A TXT query is not the engine's to answer: it goes to dnsmasq over TCP and comes back.
        QByteArray txt = tcpAddressQuery("direct.test", 0x7777);
        // The query ends with two bytes of type and two of class, 00 01 00 01. The third byte from
        // the end is the low byte of the type, and 16 in place of 1 turns A into TXT.
        txt[txt.size() - 3] = char(16);
        const QByteArray queries = txt + tcpAddressQuery("direct.test", 0x5555);
        QCOMPARE(::send(dns, queries.constData(), std::size_t(queries.size()), MSG_NOSIGNAL), queries.size());
        // The A query was sent second but its answer is read first: it is given locally, while the
        // TXT query has to travel to dnsmasq and back. The ids tell the two apart.
        const std::optional<Ipv4Address> fake = answeredAddress(dns, 0x5555);
        QVERIFY(fake);
        QVERIFY(isFakeAddress(*fake));
        unsigned char length[2];
        QVERIFY(readExactly(dns, reinterpret_cast<char*>(length), 2));
        QByteArray forwarded((length[0] << 8) | length[1], Qt::Uninitialized);
        QVERIFY(readExactly(dns, forwarded.data(), std::size_t(forwarded.size())));
        QCOMPARE(forwarded.left(2), QByteArray::fromHex("7777"));
        // The top bit of the third byte is the DNS response flag, which the query had clear.
        QVERIFY(quint8(forwarded[2]) & 0x80); // a response, from the real resolver
        ::close(dns);

        const int fd = connectTo({*fake, ForwardingSandbox::kTargetPort});
        QVERIFY2(fd >= 0, strerror(-fd));
        QCOMPARE(readLine(fd), QByteArray("peer 172.31.0.1")); // around the line, by the resolved address
        ::close(fd);
    }

    void refusesAtOnce_data() {
        QTest::addColumn<bool>("wrongPassword");
        QTest::addColumn<quint32>("address");
        QTest::newRow("fake address without mapping") << false << makeIpv4(198, 18, 200, 200).value;
        QTest::newRow("wrong password") << true << kProxiedTarget.address.value;
    }

    void refusesAtOnce() {
        QFETCH(bool, wrongPassword);
        QFETCH(quint32, address);
        forwarding::ForwardingSettings settings = sandbox_->settings();
        if (wrongPassword)
            settings.socksPassword = "not-the-password";
        auto dataPlane = startDataPlane(settings);
        QVERIFY(dataPlane);
        QElapsedTimer elapsed;
        elapsed.start();
        const int fd = connectTo({{address}, ForwardingSandbox::kTargetPort});
        // Refused before the kernel saw it, or reset right after the line said no.
        const int outcome = fd < 0 ? -fd : endOf(fd);
        if (fd >= 0)
            ::close(fd);
        QVERIFY2(outcome == ECONNREFUSED || outcome == ECONNRESET, strerror(outcome));
        // The limit is below the 5 seconds of connectTo(), so a connection that merely timed out
        // cannot pass as a refusal.
        QVERIFY2(elapsed.elapsed() < 3000, "the refusal took as long as a time-out");
    }

    void misbehavingLineEndsTheConnectionWithoutHarm_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("expectedEnd");
        QTest::newRow("garbage answer") << int(FakeLine::Mode::Garbage) << ECONNRESET;
        QTest::newRow("stalled handshake") << int(FakeLine::Mode::Stall) << ECONNRESET;
        QTest::newRow("line drops mid-transfer") << int(FakeLine::Mode::DropAfterConnect) << ECONNRESET;
    }

    void misbehavingLineEndsTheConnectionWithoutHarm() {
        QFETCH(int, mode);
        QFETCH(int, expectedEnd);
        // Declared before the data plane and therefore destroyed after it, so the line is still
        // there while the data plane shuts down.
        FakeLine line{FakeLine::Mode(mode)};
        forwarding::ForwardingSettings settings = sandbox_->settings();
        settings.socksServer = line.endpoint();
        auto dataPlane = startDataPlane(settings);
        QVERIFY(dataPlane);
        // The longer time-out leaves room for the data plane to give up on a stalled handshake by
        // itself. If the client's own time-out came first, endOf() would report EAGAIN instead of
        // the expected reset.
        const int fd = connectTo(kProxiedTarget, 15000);
        // A fast refusal can reset the connection before connect() returns.
        if (fd < 0) {
            QCOMPARE(-fd, expectedEnd);
        } else {
            // What the line sent before its reset must still reach the application; endOf() would
            // discard these bytes unseen.
            if (FakeLine::Mode(mode) == FakeLine::Mode::DropAfterConnect) {
                char early[5];
                QVERIFY(readExactly(fd, early, sizeof early));
                QCOMPARE(QByteArray(early, 5), QByteArray("early"));
            }
            QCOMPARE(endOf(fd), expectedEnd);
            ::close(fd);
        }
        // Still serving: the next refusal comes at once.
        const int refused = connectTo({makeIpv4(198, 18, 200, 201), 80});
        QCOMPARE(refused, -ECONNREFUSED);
    }

    void manyShortConnectionsPass() {
        auto dataPlane = startDataPlane(sandbox_->settings());
        QVERIFY(dataPlane);
        // Odd rounds go through the line and even ones directly, 750 of each. Every connection is
        // closed before the next one opens, so this exercises the release and reuse of connection
        // state, not the number held at once.
        for (int i = 0; i < 1500; ++i) {
            const int fd = connectTo(i % 2 ? kProxiedTarget : kDirectTarget);
            QVERIFY2(fd >= 0, qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(strerror(-fd))));
            const QByteArray peer = readLine(fd);
            QVERIFY2(peer.startsWith("peer "), qPrintable(QStringLiteral("connection %1").arg(i)));
            ::close(fd);
        }
    }

    void holdsAThousandOpenConnections() {
        auto dataPlane = startDataPlane(sandbox_->settings());
        QVERIFY(dataPlane);
        // Measured after the data plane has started, so its fixed costs are not counted as growth.
        const long before = residentKiB();
        std::vector<int> open;
        for (int i = 0; i < 1000; ++i) {
            // Direct connections keep dante and its own limits out of the test. Each one takes
            // several descriptors in this process, the client's, the target's and the data
            // plane's, which is why the sandbox raises the descriptor limit.
            const int fd = connectTo(kDirectTarget);
            QVERIFY2(fd >= 0, qPrintable(QStringLiteral("connection %1: %2").arg(i).arg(strerror(-fd))));
            open.push_back(fd);
            QCOMPARE(readLine(fd), QByteArray("peer 172.31.0.1"));
        }
        // Every one of them still carries data while the others are open.
        for (int fd : open)
            QVERIFY(echoes(fd, 1024));
        // Reported for the reader only; no threshold is checked, so growth in memory does not fail
        // the test.
        qInfo("resident memory grew by %ld KiB with 1000 open connections (test process and data plane)",
              residentKiB() - before);
        for (int fd : open)
            ::close(fd);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ForwardingTcpTest)
#include "forwarding_tcp_test.moc"
