/*
 * Builds and runs the isolated setting the engine tests work in, and offers a blocking client for
 * talking to the engine. Construction makes a temporary folder reachable and a namespace named
 * after the process id; the start functions then launch processes in it through `ip netns exec`
 * and wait for a sign that each is ready. The setup and start functions return an empty string on
 * success and a reason otherwise. The engine's output gathers in one buffer that readiness checks
 * and the log share. The client numbers its requests and matches replies by that number, so they
 * may arrive in another order.
 */
#include "engine_sandbox.h"

#include "dante_line.h"
#include "network_namespace.h"
#include "process_helpers.h"

#include <descriptor_passing.h>
#include <engine_wire.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <unistd.h>

using test_process::stopProcess;
using test_process::waitForOutput;

namespace {

// The process id is appended to this. The clean-up of abandoned namespaces gets the same prefix,
// so both uses have to stay in step.
const QString namespacePrefix = QStringLiteral("velmo-eng-");

} // namespace

// A failed setup does not throw. The reason is kept, and a test has to look at unavailable()
// before it starts anything.
EngineSandbox::EngineSandbox() {
    unavailable_ = createNamespace();
}

EngineSandbox::~EngineSandbox() {
    tearDown();
}

QString EngineSandbox::createNamespace() {
    if (const QString why = network_namespace::unavailable(); !why.isEmpty())
        return why;
    if (!folder_.isValid())
        return QStringLiteral("cannot create a temporary folder");
    // Users the tests call the engine as must reach the socket inside.
    QFile::setPermissions(folder_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                              QFileDevice::ExeOther);
    network_namespace::removeAbandoned(namespacePrefix);
    name_ = namespacePrefix + QString::number(QCoreApplication::applicationPid());
    // Left by an earlier test function of this process that could not finish.
    network_namespace::remove(name_);
    if (const QString error = network_namespace::add(name_); !error.isEmpty())
        return error;
    // Set before loopback is brought up, so that a failure in that last step still has tearDown()
    // remove the namespace.
    namespaceCreated_ = true;
    QString output;
    // A new network namespace starts with its loopback down, and the line and the silent listener
    // both bind to 127.0.0.1.
    if (runInside({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                   QStringLiteral("up")},
                  &output) != 0)
        return QStringLiteral("cannot bring up loopback in the namespace: %1").arg(output.trimmed());
    return {};
}

// Processes go first: removing the name of a namespace does not end it while a process still runs
// inside. Any of the three may never have been started.
void EngineSandbox::tearDown() {
    stopProcess(engine_);
    stopProcess(line_);
    stopProcess(silentLine_);
    if (namespaceCreated_)
        network_namespace::remove(name_);
    namespaceCreated_ = false;
}

QString EngineSandbox::startLine(const QString& username, const QString& password) {
    line_ = std::make_unique<QProcess>();
    const QString error = startDanteLine(
        *line_, DanteLine{name_,
                          folder_.path(),
                          username,
                          password,
                          QStringLiteral("logoutput: stderr\n"
                                         "internal: 127.0.0.1 port = %1\n"
                                         "external: lo\n"
                                         "clientmethod: none\n"
                                         "socksmethod: username\n"
                                         "user.privileged: root\n"
                                         "user.unprivileged: nobody\n"
                                         "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                         "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n")
                              .arg(linePort),
                          {}});
    if (!error.isEmpty())
        return error;
    QByteArray output;
    // The process having started is not enough; a login can be tried once dante reports that it is
    // running. On a timeout its output becomes part of the reason.
    if (!waitForOutput(*line_, output, "running", 15000))
        return QStringLiteral("dante did not start: %1").arg(QString::fromUtf8(output));
    return {};
}

QString EngineSandbox::startSilentLine(quint16 port) {
    // Checked beforehand because the program started below is `ip`, which starts well even when
    // socat is missing.
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        return QStringLiteral("socat is not installed");
    silentLine_ = std::make_unique<QProcess>();
    // With -u data flows one way, from the connection to /dev/null, so the peer never gets an
    // answer. The fork option keeps the port listening after the first connection.
    silentLine_->start(QStringLiteral("ip"),
                       {QStringLiteral("netns"), QStringLiteral("exec"), name_, QStringLiteral("socat"),
                        QStringLiteral("-u"),
                        QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(port),
                        QStringLiteral("OPEN:/dev/null")});
    if (!silentLine_->waitForStarted(10000))
        return QStringLiteral("socat did not start");
    // Listening once `ss` shows the port.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QString sockets;
        // The exit code is not needed: if `ss` fails, the port is not in its output and the loop
        // tries again after 50 ms, until 10 s are over.
        runInside({QStringLiteral("ss"), QStringLiteral("-Hltn")}, &sockets);
        if (sockets.contains(QStringLiteral("127.0.0.1:%1").arg(port)))
            return {};
        QThread::msleep(50);
    }
    return QStringLiteral("socat did not listen");
}

// Also serves as a restart: a running engine is stopped and the log emptied, so the text waited
// for below cannot come from the earlier engine.
QString EngineSandbox::startEngine(const QStringList& engineArguments, const QStringList& wrapper) {
    stopProcess(engine_);
    engineOutput_.clear();
    // The engine's record of its routing changes and its lock on the routing stay in the sandbox, never
    // in the machine's /run.
    QStringList folderArguments =
        engineArguments.contains(QStringLiteral("--state-dir"))
            ? QStringList{}
            : QStringList{QStringLiteral("--state-dir"), filePath(QStringLiteral("engine-state"))};
    // A folder the caller names itself takes the place of the sandbox's, here as for --state-dir
    // above.
    if (!engineArguments.contains(QStringLiteral("--lock-dir")))
        folderArguments << QStringLiteral("--lock-dir") << lockDir();
    engine_ = std::make_unique<QProcess>();
    // Standard error is merged in, so the readiness check and engineLog() see both streams.
    engine_->setProcessChannelMode(QProcess::MergedChannels);
    engine_->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name_} +
                                             wrapper +
                                             QStringList{QStringLiteral(VELMO_ENGINE_BINARY),
                                                         QStringLiteral("--socket"), socketPath()} +
                                             folderArguments + engineArguments);
    // waitForStarted() only speaks for `ip`. A missing wrapper or an engine that gives up at once
    // shows as the second wait failing.
    if (!engine_->waitForStarted(10000) ||
        !waitForOutput(*engine_, engineOutput_, "serving the channel on", 15000))
        return QStringLiteral("the engine did not start: %1").arg(QString::fromUtf8(engineOutput_));
    return {};
}

// The result is -1 as well when no engine runs or when a signal ended it. A successful SIGKILL
// therefore also gives -1, and callers have to check its effect in another way.
int EngineSandbox::stopEngine(bool kill) {
    if (!engine_ || engine_->state() == QProcess::NotRunning)
        return -1;
    kill ? engine_->kill() : engine_->terminate();
    if (!engine_->waitForFinished(10000))
        return -1;
    // Takes in the last lines written before the end, which a failing test wants to print.
    engineOutput_ += engine_->readAll();
    return engine_->exitStatus() == QProcess::NormalExit ? engine_->exitCode() : -1;
}

// readAll() hands out each byte once, hence the buffer. It returns what Qt has already taken from
// the pipe, so a test waiting for a line has to let events run, as QTest::qWaitFor does.
QString EngineSandbox::engineLog() {
    if (engine_)
        engineOutput_ += engine_->readAll();
    return QString::fromUtf8(engineOutput_);
}

qint64 EngineSandbox::enginePid() const {
    return engine_ ? engine_->processId() : 0;
}

QString EngineSandbox::lockDir() const {
    return filePath(QStringLiteral("engine-lock"));
}

QString EngineSandbox::socketPath() const {
    return filePath(QStringLiteral("engine.sock"));
}

QString EngineSandbox::filePath(const QString& name) const {
    return folder_.filePath(name);
}

// The name may contain a subfolder, which has to exist already. An existing file is overwritten
// and keeps its owner and mode.
QString EngineSandbox::writeFile(const QString& name, const QString& text) {
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return file.fileName();
}

int EngineSandbox::runInside(const QStringList& command, QString* output) {
    return network_namespace::runIn(name_, command, output);
}

bool EngineSandbox::hasInterface(const QString& name) {
    return runInside({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("show"),
                      QStringLiteral("dev"), name}) == 0;
}

class EngineClient::Private {
public:
    QLocalSocket socket;
    qint64 nextId = 1;
    // Replies read while waiting for another id, kept until reply() is called for theirs.
    QMap<qint64, QJsonValue> replies;
};

// Waits up to 5 s and reports no failure itself; isConnected() tells how it went.
EngineClient::EngineClient(const QString& socketPath) : d_(std::make_unique<Private>()) {
    d_->socket.connectToServer(socketPath);
    d_->socket.waitForConnected(5000);
}

EngineClient::~EngineClient() = default;

bool EngineClient::isConnected() const {
    return d_->socket.state() == QLocalSocket::ConnectedState;
}

QJsonValue EngineClient::call(const QString& method, const QMap<QString, QString>& args, int timeoutMs) {
    return reply(send(method, args), timeoutMs);
}

qint64 EngineClient::send(const QString& method, const QMap<QString, QString>& args) {
    const qint64 id = d_->nextId++;
    const QByteArray request = engine_wire::encode(engine_wire::Request{id, method, args});
    // As the client does: a start hands the configuration file over with the request's first byte.
    const int file = method == QLatin1StringView(engine_wire::methodStartProxy)
                         ? descriptor_passing::openForHandover(args.value(QStringLiteral("configPath")))
                         : -1;
    qint64 sent = 0;
    if (file >= 0) {
        // The descriptor is sent past Qt's write buffer, so earlier requests have to leave that
        // buffer first or the bytes would be out of order.
        d_->socket.waitForBytesWritten(5000);
        sent = std::max<qint64>(
            descriptor_passing::sendWithDescriptor(int(d_->socket.socketDescriptor()), request, file), 0);
        ::close(file);
    }
    // Sends what did not go with the descriptor: of 80 bytes with 50 sent, the last 30. After a
    // failed handover sent is 0 and the whole request goes out without a file.
    d_->socket.write(request.mid(sent));
    d_->socket.flush();
    return id;
}

// A reply is taken out when returned, so asking twice for the same id waits for a second one until
// the time is up.
QJsonValue EngineClient::reply(qint64 id, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!d_->replies.contains(id)) {
        while (d_->socket.canReadLine()) {
            QByteArray line = d_->socket.readLine();
            line.chop(1);
            const std::optional<engine_wire::Reply> reply = engine_wire::decodeReply(line);
            if (!reply)
                continue;
            d_->replies.insert(reply->id, reply->error ? QJsonValue(QJsonObject{{"error", *reply->error}})
                                                       : reply->result);
        }
        if (d_->replies.contains(id))
            break;
        // Checked after the buffered lines are read, so a reply that came just before the engine
        // hung up is still found.
        if (deadline.hasExpired() || d_->socket.state() != QLocalSocket::ConnectedState)
            return QJsonValue(QJsonValue::Undefined);
        // At least 1 ms, since the time may run out between the check above and this call.
        d_->socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return d_->replies.take(id);
}
