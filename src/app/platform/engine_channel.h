#pragma once

#include <QCoroTask>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <stdexcept>

// The call could not be completed: the engine was not reachable, the connection dropped before the
// reply, the reply was unreadable or late, or the engine said the call itself failed.
class EngineChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The channel "s5_plugin" to the tunnel engine: a method name and text arguments in, the engine's
// answer out. Calls may overlap.
class EngineChannel {
public:
    virtual ~EngineChannel() = default;

    // The engine's answer; null when it gave none. Throws EngineChannelError when the call fails.
    virtual QCoro::Task<QJsonValue> call(QString method, QMap<QString, QString> args = {}) = 0;
};
