#pragma once

#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <QMap>

#include <memory>

// A network namespace of the test's own ("velmo-eng-<pid>") holding the engine under test and, when
// asked, a real SOCKS5 server (dante) as the line. Everything inside is torn down with the sandbox,
// whatever the test did; namespaces left by a test process that was killed are removed the next time.
// Nothing outside the namespace is changed: the line's login user exists only in dante's private view
// of /etc/passwd and /etc/shadow (bind mounts in a mount namespace of its own).
class EngineSandbox {
public:
    static constexpr quint16 linePort = 1080;

    EngineSandbox();
    ~EngineSandbox();
    EngineSandbox(const EngineSandbox&) = delete;
    EngineSandbox& operator=(const EngineSandbox&) = delete;

    // Why the sandbox cannot be used on this machine (not root, no /dev/net/tun, no `ip`, namespaces
    // refused); empty when it can.
    const QString& unavailable() const { return unavailable_; }

    // Starts dante on 127.0.0.1:linePort inside the namespace with one login. Empty on success,
    // otherwise why not (a missing danted is reported as such, for the caller to skip).
    QString startLine(const QString& username, const QString& password);
    // A TCP listener on 127.0.0.1:port that accepts and never answers.
    QString startSilentLine(quint16 port);

    // Starts the engine inside the namespace, optionally under a wrapper such as setpriv, and waits
    // until it serves its socket. Empty on success, otherwise why not, with the engine's output.
    QString startEngine(const QStringList& engineArguments = {}, const QStringList& wrapper = {});
    // SIGTERM (or SIGKILL) and wait; the exit code, or -1 when it did not end.
    int stopEngine(bool kill = false);
    QString engineLog();
    qint64 enginePid() const;

    QString socketPath() const;
    // Where the engines of the sandbox hold their lock on the routing (--lock-dir).
    QString lockDir() const;
    QString filePath(const QString& name) const;
    // Writes the file as the test process (root) and returns its path.
    QString writeFile(const QString& name, const QString& text);

    const QString& namespaceName() const { return name_; }
    // Runs a command inside the namespace. The exit code, or -1 when it could not run.
    int runInside(const QStringList& command, QString* output = nullptr);
    bool hasInterface(const QString& name);

private:
    QString createNamespace();
    void tearDown();

    QString name_;
    QString unavailable_;
    bool namespaceCreated_ = false;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> line_;
    std::unique_ptr<QProcess> silentLine_;
    std::unique_ptr<QProcess> engine_;
    QByteArray engineOutput_;
};

// One channel client in the test process (root), blocking: the engine runs in another process.
class EngineClient {
public:
    explicit EngineClient(const QString& socketPath);
    ~EngineClient();
    bool isConnected() const;
    // The reply's result, or an invalid QJsonValue (Undefined) when no reply came; an error reply
    // comes back as {"error": text}.
    QJsonValue call(const QString& method, const QMap<QString, QString>& args = {}, int timeoutMs = 10000);
    // Sends a request without waiting; read its reply later with reply().
    qint64 send(const QString& method, const QMap<QString, QString>& args = {});
    QJsonValue reply(qint64 id, int timeoutMs = 10000);

private:
    class Private;
    std::unique_ptr<Private> d_;
};
