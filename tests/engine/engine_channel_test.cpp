#include "channel_connection.h"
#include "channel_server.h"
#include "client_config_text.h"
#include "config_file.h"
#include "tunnel_controller.h"

#include <descriptor_passing.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The channel served in-process: framing, requests the engine refuses, many clients, the peer check, and
// the bounds on what clients may make the engine hold.
// Nothing here may get as far as creating an adapter (these run in the machine's own network
// namespace), so every start request in this file fails before that step.

namespace {

QStringList capturedLog;

void captureRecord(QtMsgType, const QMessageLogContext&, const QString& message) {
    capturedLog.append(message);
}

class LogCapture {
public:
    LogCapture() {
        capturedLog.clear();
        previous_ = qInstallMessageHandler(captureRecord);
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    QString text() const { return capturedLog.join(u'\n'); }

private:
    QtMessageHandler previous_;
};

// A client that waits for its answers while the event loop keeps the in-process server going.
class LineClient {
public:
    bool connectTo(const QString& path) {
        socket_.connectToServer(path);
        return QTest::qWaitFor([this] { return socket_.state() == QLocalSocket::ConnectedState; }, 5000);
    }

    void send(const QByteArray& bytes) {
        socket_.write(bytes);
        socket_.flush();
    }

    // As the client does for a start: the file goes with the line's first byte.
    bool sendWithFile(const QByteArray& bytes, const QString& path) {
        const int file = descriptor_passing::openForHandover(path);
        if (file < 0)
            return false;
        const qint64 sent =
            descriptor_passing::sendWithDescriptor(int(socket_.socketDescriptor()), bytes, file);
        ::close(file);
        if (sent < 0)
            return false;
        send(bytes.mid(sent));
        return true;
    }

    // The next reply line, or an empty object when none came (closed or timed out).
    QJsonObject nextReply(int timeoutMs = 5000) {
        const bool settled = QTest::qWaitFor(
            [this] { return socket_.canReadLine() || socket_.state() != QLocalSocket::ConnectedState; },
            timeoutMs);
        if (!settled || !socket_.canReadLine())
            return {};
        return QJsonDocument::fromJson(socket_.readLine()).object();
    }

    QJsonObject call(const QByteArray& line, int timeoutMs = 5000) {
        send(line + '\n');
        return nextReply(timeoutMs);
    }

    bool waitClosed(int timeoutMs = 5000) {
        return QTest::qWaitFor([this] { return socket_.state() == QLocalSocket::UnconnectedState; },
                               timeoutMs);
    }

    QLocalSocket& socket() { return socket_; }

private:
    QLocalSocket socket_;
};

QJsonObject result(qint64 id, const QJsonValue& value) {
    return {{"id", id}, {"result", value}};
}

QJsonObject failure(qint64 id, const QString& text) {
    return {{"id", id}, {"error", text}};
}

QByteArray loadLibraryLines(int firstId, int count) {
    QByteArray lines;
    for (int id = firstId; id < firstId + count; ++id)
        lines += "{\"id\":" + QByteArray::number(id) + ",\"method\":\"loadLibrary\"}\n";
    return lines;
}

sockaddr_un unixAddress(const QString& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    return address;
}

// Only async-signal-safe calls, for the flood's child process.
int connectUnix(const sockaddr_un& address) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// A client on a bare non-blocking socket, for what a QLocalSocket would hide: writes that block, replies
// left unread, the engine's end of the connection going away.
class RawClient {
public:
    explicit RawClient(const QString& path) : fd_(connectUnix(unixAddress(path))) {}
    ~RawClient() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // Writes as much of bytes as the socket takes now; the number written.
    qsizetype writeSome(QByteArrayView bytes) {
        const ssize_t n = ::send(fd_, bytes.data(), size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        return n < 0 ? 0 : n;
    }

    // Everything that arrived so far.
    QByteArray readAvailable() {
        QByteArray bytes;
        char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n <= 0)
                return bytes;
            bytes.append(buffer, n);
        }
    }

    // The engine has closed its end (replies still unread here do not hide it).
    bool closedByEngine() const {
        pollfd state{fd_, POLLRDHUP, 0};
        return ::poll(&state, 1, 0) == 1 && (state.revents & (POLLHUP | POLLRDHUP)) != 0;
    }

private:
    int fd_;
};

// Writes as much of bytes as the engine takes, while the event loop serves it, until the engine has
// taken nothing more for a while. The number written.
qsizetype writeUntilHeldUp(RawClient& client, QByteArrayView bytes) {
    qsizetype written = 0;
    QElapsedTimer sinceProgress;
    sinceProgress.start();
    while (written < bytes.size() && sinceProgress.elapsed() < 500) {
        const qsizetype n = client.writeSome(bytes.sliced(written));
        if (n > 0) {
            written += n;
            sinceProgress.restart();
        }
        QTest::qWait(5);
    }
    return written;
}

} // namespace

class EngineChannelTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        folder_ = std::make_unique<QTemporaryDir>();
        socketPath_ = folder_->filePath(QStringLiteral("engine.sock"));
        controller_ = std::make_unique<TunnelController>();
        // Whoever runs the tests is the allowed peer.
        server_ = std::make_unique<ChannelServer>(PeerPolicy{::geteuid(), {}}, controller_.get());
        QCOMPARE(server_->listen(socketPath_), QString());
    }

    void cleanup() {
        server_.reset();
        controller_.reset();
        folder_.reset();
    }

    void answersTheMethodsWithoutATunnel() {
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        QCOMPARE(client.call("{\"id\":1,\"method\":\"loadLibrary\",\"args\":{}}"), result(1, true));
        QCOMPARE(
            client.call("{\"id\":2,\"method\":\"isRunning\",\"args\":{\"name\":\"VelmoProxy Manager\"}}"),
            result(2, false));
        QCOMPARE(client.call("{\"id\":3,\"method\":\"stopProxy\"}"), result(3, true));
        QCOMPARE(client.call("{\"id\":9007199254740992,\"method\":\"loadLibrary\"}"),
                 result(9007199254740992LL, true));
    }

    // Refused requests get an error reply and the connection goes on serving.
    void refusesRequestsItCannotServe_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QJsonObject>("reply");

        QTest::newRow("unknown method")
            << QByteArray("{\"id\":7,\"method\":\"format\",\"args\":{}}") << failure(7, "unknown method");
        QTest::newRow("method name in another case")
            << QByteArray("{\"id\":7,\"method\":\"StartProxy\",\"args\":{}}") << failure(7, "unknown method");
        QTest::newRow("argument that is not text")
            << QByteArray("{\"id\":7,\"method\":\"isRunning\",\"args\":{\"name\":3}}")
            << failure(7, "malformed request: expected {\"id\", \"method\", \"args\"} with text arguments");
        QTest::newRow("extra member")
            << QByteArray("{\"id\":7,\"method\":\"loadLibrary\",\"verbose\":true}")
            << failure(7, "malformed request: expected {\"id\", \"method\", \"args\"} "
                          "with text arguments");
        QTest::newRow("no method") << QByteArray("{\"id\":7}")
                                   << failure(
                                          7,
                                          "malformed request: expected {\"id\", \"method\", \"args\"} with "
                                          "text arguments");
        QTest::newRow("arguments for loadLibrary")
            << QByteArray("{\"id\":7,\"method\":\"loadLibrary\",\"args\":{\"a\":\"b\"}}")
            << failure(7, "loadLibrary takes no arguments");
        QTest::newRow("arguments for stopProxy")
            << QByteArray("{\"id\":7,\"method\":\"stopProxy\",\"args\":{\"a\":\"b\"}}")
            << failure(7, "stopProxy takes no arguments");
        QTest::newRow("isRunning without a name")
            << QByteArray("{\"id\":7,\"method\":\"isRunning\",\"args\":{}}")
            << failure(7, "isRunning takes exactly {\"name\"}");
        QTest::newRow("startProxy with more")
            << QByteArray(
                   "{\"id\":7,\"method\":\"startProxy\",\"args\":{\"configPath\":\"/x\",\"exec\":\"sh\"}}")
            << failure(7, "startProxy takes exactly {\"configPath\"}");
    }

    void refusesRequestsItCannotServe() {
        QFETCH(QByteArray, line);
        QFETCH(QJsonObject, reply);
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        QCOMPARE(client.call(line), reply);
        QCOMPARE(client.call("{\"id\":8,\"method\":\"loadLibrary\"}"), result(8, true));
    }

    // A line the engine cannot even match to a request ends the connection; earlier answers still
    // arrive, other clients go on.
    void closesOnBrokenFraming_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("not JSON") << QByteArray("hello\n");
        QTest::newRow("a JSON array") << QByteArray("[1,2]\n");
        QTest::newRow("no id") << QByteArray("{\"method\":\"loadLibrary\"}"
                                             "\n");
        QTest::newRow("negative id") << QByteArray("{\"id\":-1,\"method\":\"loadLibrary\"}"
                                                   "\n");
        QTest::newRow("fractional id") << QByteArray("{\"id\":1.5,\"method\":\"loadLibrary\"}"
                                                     "\n");
        QTest::newRow("line over 64 KiB")
            << QByteArray("{\"id\":5,\"method\":\"isRunning\",\"args\":{\"name\":\"") +
                   QByteArray(64 * 1024, 'n') +
                   QByteArray("\"}}"
                              "\n");
        QTest::newRow("64 KiB without a line end") << QByteArray(64 * 1024 + 1, ' ');
    }

    void closesOnBrokenFraming() {
        QFETCH(QByteArray, bytes);
        LineClient bystander;
        QVERIFY(bystander.connectTo(socketPath_));
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        client.send(QByteArray("{\"id\":1,\"method\":\"loadLibrary\"}"
                               "\n") +
                    bytes);
        QCOMPARE(client.nextReply(), result(1, true));
        QVERIFY(client.waitClosed());
        QVERIFY(!client.socket().canReadLine());
        QCOMPARE(bystander.call("{\"id\":2,\"method\":\"isRunning\",\"args\":{\"name\":\"x\"}}"),
                 result(2, false));
    }

    // The limit is on the line, not on what arrives at once: a line of exactly 64 KiB is served, and
    // so are many short lines sent together.
    void servesLinesUpToTheLimit() {
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        const QByteArray head = "{\"id\":4,\"method\":\"isRunning\",\"args\":{\"name\":\"";
        const QByteArray tail = "\"}}";
        const QByteArray line = head + QByteArray(64 * 1024 - head.size() - tail.size(), 'n') + tail;
        QCOMPARE(line.size(), 64 * 1024);
        QCOMPARE(client.call(line), result(4, false));

        QByteArray burst;
        for (int id = 100; id < 3100; ++id)
            burst += QStringLiteral("{\"id\":%1,\"method\":\"loadLibrary\"}").arg(id).toUtf8() + '\n';
        QVERIFY(burst.size() > 64 * 1024);
        client.send(burst);
        for (int id = 100; id < 3100; ++id)
            QCOMPARE(client.nextReply(), result(id, true));
    }

    // As many clients at once as one user may open.
    void servesManyClientsAtOnce() {
        const int count = ChannelLimits{}.connectionsPerUser;
        std::vector<std::unique_ptr<LineClient>> clients;
        for (int i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<LineClient>());
            QVERIFY(clients.back()->connectTo(socketPath_));
        }
        for (int i = 0; i < count; ++i)
            clients[i]->send(QStringLiteral("{\"id\":%1,\"method\":\"isRunning\",\"args\":{\"name\":\"t%1\"}}"
                                            "\n"
                                            "{\"id\":%2,\"method\":\"loadLibrary\"}"
                                            "\n")
                                 .arg(i)
                                 .arg(1000 + i)
                                 .toUtf8());
        for (int i = 0; i < count; ++i) {
            QCOMPARE(clients[i]->nextReply(), result(i, false));
            QCOMPARE(clients[i]->nextReply(), result(1000 + i, true));
        }
    }

    // Start requests that fail before any adapter exists; the answer says why, and neither the answer
    // nor the log shows the password. The engine reads only the file handed over with the request, never
    // a path it is sent.
    void startAnswersWhyItCannotStart_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QJsonObject>("reply");
        QTest::newRow("no file handed over")
            << "path only" << failure(1, QString::fromLatin1(ChannelConnection::startWithoutFile));
        QTest::newRow("a file writable by others")
            << "writable"
            << result(1, "Invalid configuration: the configuration file may be changed by other "
                         "users; only its owner may write it");
        QTest::newRow("unknown directive")
            << "unknown" << result(1, "Invalid configuration: line 10: unknown directive in [General]");
        QTest::newRow("password with a line break")
            << "spill"
            << result(1, "Invalid configuration: line 12: Socks must be socks,address,port,username = "
                         "name,password = secret,udp-over-tcp = false");
    }

    void startAnswersWhyItCannotStart() {
        QFETCH(QString, setup);
        QFETCH(QJsonObject, reply);
        const QString secret = QStringLiteral("Sup3r,Secret");
        ClientConfig config;
        config.password = secret;
        QString text = clientConfigText(config);
        const QString path = folder_->filePath(QStringLiteral("config.conf"));
        if (setup == u"unknown" || setup == u"path only")
            text.replace(QStringLiteral("[Proxy]"), QStringLiteral("ipv6 = true\n[Proxy]"));
        if (setup == u"spill")
            text.replace(secret, QStringLiteral("Sup3r\nSecret"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        QVERIFY(file.setPermissions(
            QFileDevice::ReadOwner | QFileDevice::WriteOwner |
            (setup == u"writable" ? QFileDevice::WriteOther : QFileDevice::Permission{})));

        const LogCapture log;
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        const QJsonObject request{
            {"id", 1}, {"method", "startProxy"}, {"args", QJsonObject{{"configPath", path}}}};
        const QByteArray line = QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n';
        if (setup == u"path only")
            client.send(line);
        else
            QVERIFY(client.sendWithFile(line, path));
        QCOMPARE(client.nextReply(), reply);
        QCOMPARE(
            client.call("{\"id\":2,\"method\":\"isRunning\",\"args\":{\"name\":\"VelmoProxy Manager\"}}"),
            result(2, false));
        QVERIFY(log.text().contains(setup == u"path only" ? QStringLiteral("without its configuration file")
                                                          : QStringLiteral("start refused")));
        QVERIFY(!log.text().contains(QStringLiteral("Secret")));
    }

    // A client that sends without reading its replies is slowed down, not served into the engine's
    // memory: once its replies wait, the engine reads no more of its requests, so its own writes block.
    // It loses nothing: when it reads again, every request is answered, in order.
    void aClientThatFallsBehindIsHeldUpNotDropped() {
        constexpr int count = 60000; // about 2 MiB each way, far more than the socket buffers hold
        const QByteArray requests = loadLibraryLines(1, count);
        RawClient client(socketPath_);
        QVERIFY(client.isOpen());

        qsizetype written = writeUntilHeldUp(client, requests);
        QVERIFY2(written < requests.size() / 2, qPrintable(QString::number(written)));
        QVERIFY(!client.closedByEngine());

        QByteArray replies;
        QElapsedTimer sinceProgress;
        sinceProgress.start();
        while (replies.count('\n') < count && sinceProgress.elapsed() < 5000) {
            const QByteArray arrived = client.readAvailable();
            const qsizetype n = client.writeSome(QByteArrayView(requests).sliced(written));
            written += n;
            if (!arrived.isEmpty() || n > 0)
                sinceProgress.restart();
            replies += arrived;
            QTest::qWait(1);
        }
        const QList<QByteArray> lines = replies.split('\n');
        QCOMPARE(lines.size(), count + 1);
        for (int id = 1; id <= count; ++id) {
            if (QJsonDocument::fromJson(lines[id - 1]).object() != result(id, true))
                QFAIL(qPrintable(
                    QStringLiteral("reply %1 is %2").arg(id).arg(QString::fromUtf8(lines[id - 1]))));
        }
    }

    // Connections beyond the bound of one uid, or of all, are closed at once; the first refusal is
    // logged and a burst of them does not flood the log. A place that comes free is given again.
    void boundsTheConnections_data() {
        QTest::addColumn<int>("perUser");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("reason");
        QTest::newRow("of one uid") << 3 << 8 << "the uid has 3 connections open already";
        QTest::newRow("of all") << 8 << 3 << "the engine serves 3 connections already";
    }

    void boundsTheConnections() {
        QFETCH(int, perUser);
        QFETCH(int, total);
        QFETCH(QString, reason);
        const QString path = folder_->filePath(QStringLiteral("bounded.sock"));
        ChannelServer bounded(PeerPolicy{::geteuid(), {}}, controller_.get(),
                              ChannelLimits{.connectionsPerUser = perUser, .connections = total});
        QCOMPARE(bounded.listen(path), QString());
        const LogCapture log;

        std::vector<std::unique_ptr<LineClient>> served;
        for (int i = 0; i < 3; ++i) {
            served.push_back(std::make_unique<LineClient>());
            QVERIFY(served.back()->connectTo(path));
            QCOMPARE(served.back()->call(QByteArray("{\"id\":1,\"method\":\"loadLibrary\"}")),
                     result(1, true));
        }
        for (int i = 0; i < 3; ++i) {
            LineClient refused;
            refused.socket().connectToServer(path);
            refused.send("{\"id\":1,\"method\":\"loadLibrary\"}\n");
            QVERIFY(refused.waitClosed());
            QVERIFY(!refused.socket().canReadLine());
        }
        const QString line = QStringLiteral("refused a connection from uid %1 pid %2: %3")
                                 .arg(::geteuid())
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(reason);
        QVERIFY2(log.text().contains(line), qPrintable(log.text()));
        QCOMPARE(log.text().count(QStringLiteral("refused a connection")), 1);

        served.front()->socket().disconnectFromServer();
        QVERIFY(served.front()->waitClosed());
        // Once the engine has seen that client go.
        bool servedAgain = false;
        for (int attempt = 0; attempt < 50 && !servedAgain; ++attempt) {
            LineClient next;
            servedAgain = next.connectTo(path) &&
                          next.call("{\"id\":2,\"method\":\"loadLibrary\"}", 500) == result(2, true);
        }
        QVERIFY(servedAgain);
        for (std::size_t i = 1; i < served.size(); ++i)
            QCOMPARE(served[i]->call("{\"id\":3,\"method\":\"loadLibrary\"}"), result(3, true));
    }

    // A client that holds something back past the stall limit is closed on: its first request, the
    // rest of a line it began (however slowly it trickles in), or the reading of its replies. A quiet
    // client with nothing outstanding stays connected, as the real client keeps its one connection.
    void closesAClientThatHoldsSomethingBack_data() {
        QTest::addColumn<QString>("behaviour");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("sends nothing") << "silent" << true << "no request came within 0.3 s";
        QTest::newRow("leaves a line unfinished")
            << "unfinished" << true << "a request line stayed unfinished for 0.3 s";
        QTest::newRow("trickles a line") << "trickle" << true << "a request line stayed unfinished for 0.3 s";
        QTest::newRow("reads no replies") << "unread" << true << "its replies stayed unread for 0.3 s";
        QTest::newRow("quiet after its calls") << "quiet" << false << "";
    }

    void closesAClientThatHoldsSomethingBack() {
        QFETCH(QString, behaviour);
        QFETCH(bool, closed);
        QFETCH(QString, reason);
        const QString path = folder_->filePath(QStringLiteral("stall.sock"));
        ChannelServer server(PeerPolicy{::geteuid(), {}}, controller_.get(),
                             ChannelLimits{.stallLimit = std::chrono::milliseconds(300)});
        QCOMPARE(server.listen(path), QString());
        const LogCapture log;
        RawClient client(path);
        QVERIFY(client.isOpen());
        QElapsedTimer clock;
        clock.start();
        if (behaviour == u"unfinished") {
            client.writeSome("{\"id\":1,\"method\":\"loadLibrary\"}\n{\"id\":2,");
        } else if (behaviour == u"unread") {
            writeUntilHeldUp(client, loadLibraryLines(1, 60000));
        } else if (behaviour == u"quiet") {
            client.writeSome("{\"id\":1,\"method\":\"loadLibrary\"}\n");
        }
        const QByteArray trickled = "{\"id\":2,\"method\":\"loadLibrary\"}\n";
        qsizetype trickledBytes = 0;
        while (clock.elapsed() < 2000 && !client.closedByEngine()) {
            if (behaviour == u"trickle" && trickledBytes < trickled.size() - 1)
                trickledBytes += client.writeSome(QByteArrayView(trickled).sliced(trickledBytes, 1));
            QTest::qWait(50);
        }
        QCOMPARE(client.closedByEngine(), closed);
        if (!closed) {
            client.writeSome("{\"id\":2,\"method\":\"loadLibrary\"}\n");
            QByteArray replies;
            QTRY_VERIFY(replies.append(client.readAvailable()).count('\n') == 2);
            QCOMPARE(replies, QByteArray("{\"id\":1,\"result\":true}\n{\"id\":2,\"result\":true}\n"));
            return;
        }
        QVERIFY2(log.text().contains(QStringLiteral("closing the connection of uid %1 pid %2: %3")
                                         .arg(::geteuid())
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(reason)),
                 qPrintable(log.text()));
        if (behaviour == u"unfinished")
            QCOMPARE(client.readAvailable(), QByteArray("{\"id\":1,\"result\":true}\n"));
    }

    // One member opens a hundred connections and sends without ever reading. Another member's calls
    // are still answered at once, and the flood gets no more connections than one uid may hold. With
    // lines cut anywhere, the engine closes each flooding connection and the next one waits: those
    // must not stand in the caller's way either.
    void anotherMemberIsAnsweredDuringAFlood_data() {
        QTest::addColumn<bool>("wholeLines");
        QTest::newRow("whole lines") << true;
        QTest::newRow("lines cut anywhere") << false;
    }

    void anotherMemberIsAnsweredDuringAFlood() {
        QFETCH(bool, wholeLines);
        if (::geteuid() != 0)
            QSKIP("calling as another user needs root");
        constexpr gid_t group = 4242;
        constexpr uid_t member = 65534;
        constexpr int floodConnections = 100;
        const QString path = folder_->filePath(QStringLiteral("shared.sock"));
        ChannelServer shared(PeerPolicy{::geteuid(), group}, controller_.get());
        QCOMPARE(shared.listen(path), QString());
        // The member must reach the socket inside the test's private folder.
        QVERIFY(QFile::setPermissions(folder_->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner | QFileDevice::ExeOther));
        const LogCapture log;

        const QByteArray burst = loadLibraryLines(1, 2000);
        const sockaddr_un address = unixAddress(path);
        const pid_t flood = ::fork();
        QVERIFY(flood >= 0);
        if (flood == 0) {
            // Only async-signal-safe calls from here: the parent has threads.
            const gid_t groups[] = {group};
            if (::setgroups(1, groups) != 0 || ::setresgid(member, member, member) != 0 ||
                ::setresuid(member, member, member) != 0)
                ::_exit(2);
            int fds[floodConnections];
            qsizetype sent[floodConnections] =
                {}; // where in the burst each connection is, so lines stay whole
            for (int& fd : fds)
                fd = connectUnix(address);
            timespec start{};
            ::clock_gettime(CLOCK_MONOTONIC, &start);
            for (;;) {
                for (int i = 0; i < floodConnections; ++i) {
                    const ssize_t n =
                        fds[i] < 0 ? -1
                                   : ::send(fds[i], burst.constData() + sent[i],
                                            size_t(burst.size() - sent[i]), MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n > 0)
                        sent[i] = wholeLines ? (sent[i] + n) % burst.size() : 0;
                }
                timespec now{};
                ::clock_gettime(CLOCK_MONOTONIC, &now);
                if (now.tv_sec - start.tv_sec > 10)
                    ::_exit(0);
                const timespec pause{0, 10'000'000};
                ::nanosleep(&pause, nullptr);
            }
        }

        // Let the flood fill whatever the engine would let it fill.
        QTest::qWait(1500);
        LineClient caller;
        QVERIFY(caller.connectTo(path));
        for (int id = 1; id <= 10; ++id) {
            QCOMPARE(caller.call("{\"id\":" + QByteArray::number(id) +
                                     ",\"method\":\"isRunning\",\"args\":{\"name\":\"x\"}}",
                                 3000),
                     result(id, false));
            QTest::qWait(100);
        }
        ::kill(flood, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(flood, &status, 0), flood);
        QVERIFY2(log.text().contains(QStringLiteral("refused a connection from uid %1 pid %2: the uid has %3 "
                                                    "connections open already")
                                         .arg(member)
                                         .arg(flood)
                                         .arg(ChannelLimits{}.connectionsPerUser)),
                 qPrintable(log.text().left(2000)));
        if (wholeLines)
            QCOMPARE(
                log.text().count(QStringLiteral("client uid %1 pid %2 connected").arg(member).arg(flood)),
                ChannelLimits{}.connectionsPerUser);
    }

    // Whoever the policy does not name is closed on without an answer, before anything is read.
    void refusesAPeerThePolicyDoesNotName() {
        const LogCapture log;
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("strict.sock"));
        const uid_t someoneElse = ::geteuid() == 65534 ? 65533 : 65534;
        ChannelServer strict(PeerPolicy{someoneElse, {}}, controller_.get());
        if (::geteuid() != 0) {
            // Without root the socket cannot be handed to someoneElse; the file's mode is not what is
            // tested here, so skip rather than pass.
            QSKIP("handing the socket file to another user needs root");
        }
        QCOMPARE(strict.listen(path), QString());
        // Open the file's mode wide, as a careless admin might: the peer check must still hold.
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadOther | QFileDevice::WriteOther));
        LineClient client;
        client.socket().connectToServer(path);
        client.send("{\"id\":1,\"method\":\"loadLibrary\"}"
                    "\n");
        QVERIFY(client.waitClosed());
        QVERIFY(!client.socket().canReadLine());
        QVERIFY2(log.text().contains(QStringLiteral("refused a connection from uid %1").arg(::geteuid())),
                 qPrintable(log.text()));
    }

    // A second engine on the same socket would take the running one's clients away.
    void aSecondEngineDoesNotTakeTheSocket() {
        TunnelController other;
        ChannelServer second(PeerPolicy{::geteuid(), {}}, &other);
        QVERIFY(second.listen(socketPath_).startsWith(QStringLiteral("another engine is already serving")));
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        QCOMPARE(client.call("{\"id\":1,\"method\":\"loadLibrary\"}"), result(1, true));
    }

private:
    std::unique_ptr<QTemporaryDir> folder_;
    QString socketPath_;
    std::unique_ptr<TunnelController> controller_;
    std::unique_ptr<ChannelServer> server_;
};

QTEST_GUILESS_MAIN(EngineChannelTest)
#include "engine_channel_test.moc"
