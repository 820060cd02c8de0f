#include "engine_sandbox.h"

#include <engine_wire.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <crypt.h>
#include <csignal>
#include <unistd.h>

namespace {

constexpr char namespacePrefix[] = "velmo-eng-";

int run(const QStringList& command, QString* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.first(), command.mid(1));
    if (!process.waitForStarted(10000))
        return -1;
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(process.readAll());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// Kills what still runs in a namespace of ours (processes our tests started there) and removes it.
void removeNamespace(const QString& name) {
    QString pids;
    run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("pids"), name}, &pids);
    for (const QString& pid : pids.split(u'\n', Qt::SkipEmptyParts)) {
        bool ok = false;
        const pid_t value = pid_t(pid.trimmed().toInt(&ok));
        if (ok && value > 1)
            ::kill(value, SIGKILL);
    }
    run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("del"), name});
}

// Namespaces of test processes that no longer exist (killed before they could clean up).
void removeAbandonedNamespaces() {
    QString list;
    if (run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("list")}, &list) != 0)
        return;
    for (const QString& line : list.split(u'\n', Qt::SkipEmptyParts)) {
        const QString name = line.section(u' ', 0, 0);
        if (!name.startsWith(QLatin1StringView(namespacePrefix)))
            continue;
        bool ok = false;
        const qint64 owner = name.mid(qsizetype(std::strlen(namespacePrefix))).toLongLong(&ok);
        if (ok && owner != QCoreApplication::applicationPid() &&
            !QFileInfo::exists(QStringLiteral("/proc/%1").arg(owner)))
            removeNamespace(name);
    }
}

QString sha512Crypt(const QString& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (!crypt_gensalt_rn("$6$", 0, nullptr, 0, salt, sizeof(salt)))
        return {};
    crypt_data data{};
    const char* hash = crypt_r(password.toUtf8().constData(), salt, &data);
    return hash && hash[0] != '*' ? QString::fromLatin1(hash) : QString();
}

bool waitForOutput(QProcess& process, QByteArray& collected, const QByteArray& marker, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!collected.contains(marker)) {
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
        process.waitForReadyRead(50);
        collected += process.readAll();
    }
    return true;
}

void stopProcess(std::unique_ptr<QProcess>& process) {
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    process.reset();
}

} // namespace

EngineSandbox::EngineSandbox() {
    unavailable_ = createNamespace();
}

EngineSandbox::~EngineSandbox() {
    tearDown();
}

QString EngineSandbox::createNamespace() {
    if (::geteuid() != 0)
        return QStringLiteral("needs root to create a network namespace");
    if (!QFileInfo::exists(QStringLiteral("/dev/net/tun")))
        return QStringLiteral("this machine has no /dev/net/tun");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
        return QStringLiteral("the ip command (iproute2) is not installed");
    if (!folder_.isValid())
        return QStringLiteral("cannot create a temporary folder");
    // Users the tests call the engine as must reach the socket inside.
    QFile::setPermissions(folder_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                              QFileDevice::ExeOther);
    removeAbandonedNamespaces();
    name_ = QLatin1StringView(namespacePrefix) + QString::number(QCoreApplication::applicationPid());
    removeNamespace(name_); // left by an earlier test function of this process that could not finish
    QString output;
    if (run({QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("add"), name_}, &output) != 0)
        return QStringLiteral("cannot create a network namespace: %1").arg(output.trimmed());
    namespaceCreated_ = true;
    if (runInside({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                   QStringLiteral("up")},
                  &output) != 0)
        return QStringLiteral("cannot bring up loopback in the namespace: %1").arg(output.trimmed());
    return {};
}

void EngineSandbox::tearDown() {
    stopProcess(engine_);
    stopProcess(line_);
    stopProcess(silentLine_);
    if (namespaceCreated_)
        removeNamespace(name_);
    namespaceCreated_ = false;
}

QString EngineSandbox::startLine(const QString& username, const QString& password) {
    const QString danted = QStandardPaths::findExecutable(
        QStringLiteral("danted"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    if (danted.isEmpty())
        return QStringLiteral("danted (dante-server) is not installed");
    const QString hash = sha512Crypt(password);
    if (hash.isEmpty())
        return QStringLiteral("cannot hash the line's password");

    QFile systemUsers(QStringLiteral("/etc/passwd"));
    if (!systemUsers.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read /etc/passwd");
    QString users = QString::fromUtf8(systemUsers.readAll());
    if (!users.endsWith(u'\n'))
        users += u'\n';
    users += QStringLiteral("%1:x:64999:64999::/nonexistent:/usr/sbin/nologin\n").arg(username);
    writeFile(QStringLiteral("passwd"), users);
    writeFile(QStringLiteral("shadow"),
              QStringLiteral("root:*:19000:0:99999:7:::\n%1:%2:19000:0:99999:7:::\n").arg(username, hash));
    QFile::setPermissions(filePath(QStringLiteral("shadow")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(QStringLiteral("danted.conf"),
              QStringLiteral("logoutput: stderr\n"
                             "internal: 127.0.0.1 port = %1\n"
                             "external: lo\n"
                             "clientmethod: none\n"
                             "socksmethod: username\n"
                             "user.privileged: root\n"
                             "user.unprivileged: nobody\n"
                             "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                             "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 command: connect }\n")
                  .arg(linePort));

    line_ = std::make_unique<QProcess>();
    line_->setProcessChannelMode(QProcess::MergedChannels);
    // The paths travel as positional parameters, never as part of the script.
    line_->start(QStringLiteral("ip"),
                 {QStringLiteral("netns"), QStringLiteral("exec"), name_, QStringLiteral("unshare"),
                  QStringLiteral("--mount"), QStringLiteral("--propagation"), QStringLiteral("private"),
                  QStringLiteral("sh"), QStringLiteral("-c"),
                  QStringLiteral("mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && "
                                 "exec \"$3\" -f \"$4\" -N 1 -p \"$5\""),
                  QStringLiteral("sh"), filePath(QStringLiteral("passwd")),
                  filePath(QStringLiteral("shadow")), danted, filePath(QStringLiteral("danted.conf")),
                  filePath(QStringLiteral("danted.pid"))});
    QByteArray output;
    if (!line_->waitForStarted(10000) || !waitForOutput(*line_, output, "running", 15000))
        return QStringLiteral("dante did not start: %1").arg(QString::fromUtf8(output));
    return {};
}

QString EngineSandbox::startSilentLine(quint16 port) {
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
        return QStringLiteral("socat is not installed");
    silentLine_ = std::make_unique<QProcess>();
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
        runInside({QStringLiteral("ss"), QStringLiteral("-Hltn")}, &sockets);
        if (sockets.contains(QStringLiteral("127.0.0.1:%1").arg(port)))
            return {};
        QThread::msleep(50);
    }
    return QStringLiteral("socat did not listen");
}

QString EngineSandbox::startEngine(const QStringList& engineArguments, const QStringList& wrapper) {
    stopProcess(engine_);
    engineOutput_.clear();
    // The engine's record of its routing changes stays in the sandbox, never in the machine's /run.
    const QStringList stateDirArgument =
        engineArguments.contains(QStringLiteral("--state-dir"))
            ? QStringList{}
            : QStringList{QStringLiteral("--state-dir"), filePath(QStringLiteral("engine-state"))};
    engine_ = std::make_unique<QProcess>();
    engine_->setProcessChannelMode(QProcess::MergedChannels);
    engine_->start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), name_} +
                                             wrapper +
                                             QStringList{QStringLiteral(VELMO_ENGINE_BINARY),
                                                         QStringLiteral("--socket"), socketPath()} +
                                             stateDirArgument + engineArguments);
    if (!engine_->waitForStarted(10000) ||
        !waitForOutput(*engine_, engineOutput_, "serving the channel on", 15000))
        return QStringLiteral("the engine did not start: %1").arg(QString::fromUtf8(engineOutput_));
    return {};
}

int EngineSandbox::stopEngine(bool kill) {
    if (!engine_ || engine_->state() == QProcess::NotRunning)
        return -1;
    kill ? engine_->kill() : engine_->terminate();
    if (!engine_->waitForFinished(10000))
        return -1;
    engineOutput_ += engine_->readAll();
    return engine_->exitStatus() == QProcess::NormalExit ? engine_->exitCode() : -1;
}

QString EngineSandbox::engineLog() {
    if (engine_)
        engineOutput_ += engine_->readAll();
    return QString::fromUtf8(engineOutput_);
}

qint64 EngineSandbox::enginePid() const {
    return engine_ ? engine_->processId() : 0;
}

QString EngineSandbox::socketPath() const {
    return filePath(QStringLiteral("engine.sock"));
}

QString EngineSandbox::filePath(const QString& name) const {
    return folder_.filePath(name);
}

QString EngineSandbox::writeFile(const QString& name, const QString& text) {
    QFile file(filePath(name));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(text.toUtf8());
    return file.fileName();
}

int EngineSandbox::runInside(const QStringList& command, QString* output) {
    return run(QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), name_} +
                   command,
               output);
}

bool EngineSandbox::hasInterface(const QString& name) {
    return runInside({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("show"),
                      QStringLiteral("dev"), name}) == 0;
}

class EngineClient::Private {
public:
    QLocalSocket socket;
    qint64 nextId = 1;
    QMap<qint64, QJsonValue> replies;
};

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
    d_->socket.write(engine_wire::encode(engine_wire::Request{id, method, args}));
    d_->socket.flush();
    return id;
}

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
        if (deadline.hasExpired() || d_->socket.state() != QLocalSocket::ConnectedState)
            return QJsonValue(QJsonValue::Undefined);
        d_->socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return d_->replies.take(id);
}
