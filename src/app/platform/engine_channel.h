#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <stdexcept>

// The call could not be completed: the engine was not reachable, the connection dropped before the
// reply, the reply was unreadable or late, or the engine said the call itself failed. `reason` says
// which, so that the user can be told what happened and what to do; what() holds the detail for the log.
class EngineChannelError : public std::runtime_error {
public:
    enum class Reason {
        notRunning,   // nothing listens on the engine's socket
        accessDenied, // the socket is there, but this user may not open it
        lost,         // the connection closed before the reply
        noReply,      // no reply within the call's time limit
        unreadable,   // the reply could not be read
        refused,      // the engine answered that the call itself failed
    };

    EngineChannelError(Reason reason, const std::string& detail)
        : std::runtime_error(detail), reason_(reason) {}

    Reason reason() const { return reason_; }

private:
    Reason reason_;
};

// The channel "s5_plugin" to the tunnel engine: a method name and text arguments in, the engine's
// answer out. Calls may overlap.
class EngineChannel {
public:
    virtual ~EngineChannel() = default;

    // The engine's answer; null when it gave none. Throws EngineChannelError when the call fails.
    virtual QCoro::Task<QJsonValue> call(QString method, QMap<QString, QString> args = {}) = 0;
};
