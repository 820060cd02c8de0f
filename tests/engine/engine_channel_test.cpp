#include "channel_server.h"
#include "client_config_text.h"
#include "config_file.h"
#include "tunnel_controller.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

// The channel served in-process: framing, requests the engine refuses, many clients, the peer check.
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

    // The next reply line, or an empty object when none came (closed or timed out).
    QJsonObject nextReply(int timeoutMs = 5000) {
        const bool settled = QTest::qWaitFor(
            [this] { return socket_.canReadLine() || socket_.state() != QLocalSocket::ConnectedState; },
            timeoutMs);
        if (!settled || !socket_.canReadLine())
            return {};
        return QJsonDocument::fromJson(socket_.readLine()).object();
    }

    QJsonObject call(const QByteArray& line) {
        send(line + '\n');
        return nextReply();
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

    void servesManyClientsAtOnce() {
        std::vector<std::unique_ptr<LineClient>> clients;
        for (int i = 0; i < 64; ++i) {
            clients.push_back(std::make_unique<LineClient>());
            QVERIFY(clients.back()->connectTo(socketPath_));
        }
        for (int i = 0; i < 64; ++i)
            clients[i]->send(QStringLiteral("{\"id\":%1,\"method\":\"isRunning\",\"args\":{\"name\":\"t%1\"}}"
                                            "\n"
                                            "{\"id\":%2,\"method\":\"loadLibrary\"}"
                                            "\n")
                                 .arg(i)
                                 .arg(1000 + i)
                                 .toUtf8());
        for (int i = 0; i < 64; ++i) {
            QCOMPARE(clients[i]->nextReply(), result(i, false));
            QCOMPARE(clients[i]->nextReply(), result(1000 + i, true));
        }
    }

    // Start requests that fail before any adapter exists; the answer says why, and neither the answer
    // nor the log shows the password.
    void startAnswersWhyItCannotStart_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("answer");
        QTest::newRow("relative path") << "relative"
                                       << "Invalid configuration: the configuration path must be absolute";
        QTest::newRow("symbolic link")
            << "symlink" << QStringLiteral("Invalid configuration: %1").arg(unusableConfigFile);
        QTest::newRow("unknown directive") << "unknown"
                                           << "Invalid configuration: line 8: unknown directive in [General]";
        QTest::newRow("password with a line break")
            << "spill"
            << "Invalid configuration: line 10: Socks must be socks,address,port,username = name,password = "
               "secret,udp-over-tcp = false";
    }

    void startAnswersWhyItCannotStart() {
        QFETCH(QString, setup);
        QFETCH(QString, answer);
        const QString secret = QStringLiteral("Sup3r,Secret");
        ClientConfig config;
        config.password = secret;
        QString text = clientConfigText(config);
        QString path = folder_->filePath(QStringLiteral("config.conf"));
        if (setup == u"unknown")
            text.replace(QStringLiteral("[Proxy]"), QStringLiteral("ipv6 = true\n[Proxy]"));
        if (setup == u"spill")
            text.replace(secret, QStringLiteral("Sup3r\nSecret"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        file.close();
        if (setup == u"relative")
            path = QStringLiteral("config.conf");
        if (setup == u"symlink") {
            path = folder_->filePath(QStringLiteral("link.conf"));
            QVERIFY(QFile::link(folder_->filePath(QStringLiteral("config.conf")), path));
        }

        const LogCapture log;
        LineClient client;
        QVERIFY(client.connectTo(socketPath_));
        const QJsonObject request{
            {"id", 1}, {"method", "startProxy"}, {"args", QJsonObject{{"configPath", path}}}};
        const QJsonObject reply = client.call(QJsonDocument(request).toJson(QJsonDocument::Compact));
        QCOMPARE(reply, result(1, answer));
        QCOMPARE(
            client.call("{\"id\":2,\"method\":\"isRunning\",\"args\":{\"name\":\"VelmoProxy Manager\"}}"),
            result(2, false));
        QVERIFY(log.text().contains(QStringLiteral("start refused")));
        QVERIFY(!log.text().contains(QStringLiteral("Secret")));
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
