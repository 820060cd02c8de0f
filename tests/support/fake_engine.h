#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QLocalServer>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <optional>

class QLocalSocket;

// A tunnel engine for tests: it speaks the engine channel's wire format on a real Unix socket in a
// folder of its own, answers each method as scripted (or as a well-behaved engine would), keeps a
// pretend tunnel that "startProxy" brings up and "stopProxy" takes down, and a pretend network lock that
// a start whose configuration says "network-lock = true" takes, one that says false drops, and
// "stopProxy" releases with or without a tunnel; it records every call with the configuration file as
// it was when "startProxy" arrived.
class FakeEngine : public QObject {
    Q_OBJECT

public:
    // How one call is answered.
    struct Answer {
        enum class Kind {
            reply,   // {"id", "result": result}
            error,   // {"id", "error": error}: the call failed on the engine's side
            silence, // no reply at all
            garbage, // a line that is not a reply
            hangUp,  // the connection is closed instead of a reply
        };
        Kind kind = Kind::reply;
        QJsonValue result = QJsonValue::Null;
        QString error;
        int delayMs = 0;

        static Answer of(const QJsonValue& result, int delayMs = 0) {
            return {Kind::reply, result, {}, delayMs};
        }
        static Answer failure(const QString& error) { return {Kind::error, QJsonValue::Null, error, 0}; }
        static Answer none() { return {Kind::silence, QJsonValue::Null, {}, 0}; }
        static Answer unreadable() { return {Kind::garbage, QJsonValue::Null, {}, 0}; }
        static Answer hangUp() { return {Kind::hangUp, QJsonValue::Null, {}, 0}; }
    };

    struct Call {
        QString method;
        QMap<QString, QString> args;
        // For "startProxy": the file named by "configPath" when the call arrived.
        std::optional<QByteArray> config;
        // Its mode bits, e.g. 0600.
        std::optional<int> configMode;
    };

    explicit FakeEngine(QObject* parent = nullptr);
    ~FakeEngine() override;

    // Listens on a fresh socket in a temporary folder.
    bool listen();
    QString socketPath() const;
    // The socket goes away, as when the engine is not running.
    void stopListening();
    // Closes every client connection.
    void dropConnections();

    // The next calls of `method` get these answers, in order; later ones get the usual answer.
    void script(const QString& method, QList<Answer> answers);
    // The tunnel as "isRunning" reports it; tests take it down "from outside".
    bool isTunnelUp() const { return _tunnelUp; }
    void setTunnelUp(bool up) { _tunnelUp = up; }
    // The lock as "isNetworkLocked" reports it; tests set it as a restarted engine would have kept it.
    bool isNetworkLocked() const { return _networkLocked; }
    void setNetworkLocked(bool locked) { _networkLocked = locked; }

    QList<Call> calls() const { return _calls; }
    QList<Call> callsOf(const QString& method) const;
    QStringList methods() const;
    void clearCalls() { _calls.clear(); }

Q_SIGNALS:
    void called(const QString& method);

private:
    void _onConnection();
    void _onReadable(QLocalSocket* socket);
    void _answer(QLocalSocket* socket, qint64 id, const QString& method, const Answer& answer);
    Answer _usualAnswer(const QString& method) const;

    QTemporaryDir _folder;
    QLocalServer _server;
    QList<QLocalSocket*> _clients;
    QHash<QLocalSocket*, QByteArray> _buffers;
    QMap<QString, QList<Answer>> _scripts;
    QList<Call> _calls;
    bool _tunnelUp = false;
    bool _networkLocked = false;
};
