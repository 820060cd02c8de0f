#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QMap>
#include <QString>

#include <optional>

// The wire format of the engine channel "s5_plugin": a Unix stream socket carrying one UTF-8 JSON object
// per line. Replies are matched to requests by id, so calls may overlap.
namespace engine_wire {

// A longer line closes the connection: neither side buffers without bound.
inline constexpr qsizetype maxLineBytes = 64 * 1024;

inline constexpr char methodLoadLibrary[] = "loadLibrary";
inline constexpr char methodStartProxy[] = "startProxy";
inline constexpr char methodStopProxy[] = "stopProxy";
inline constexpr char methodIsRunning[] = "isRunning";
inline constexpr char methodIsNetworkLocked[] = "isNetworkLocked";

// {"id": n, "method": "startProxy", "args": {"configPath": "..."}}; arguments are text to text.
struct Request {
    qint64 id = 0;
    QString method;
    QMap<QString, QString> args;

    bool operator==(const Request&) const = default;
};

// {"id": n, "result": <value or null>} or {"id": n, "error": "text"}. A null result means the engine
// gave no answer; an error means the call itself failed.
struct Reply {
    qint64 id = 0;
    QJsonValue result;
    std::optional<QString> error;

    bool operator==(const Reply&) const = default;
};

// One line each, ending in "\n".
QByteArray encode(const Request& request);
QByteArray encode(const Reply& reply);

// A line without its "\n". Anything that is not exactly the shape above (other members, wrong types,
// a fractional or negative id, bad UTF-8) gives nothing.
std::optional<Request> decodeRequest(QByteArrayView line);
std::optional<Reply> decodeReply(QByteArrayView line);

} // namespace engine_wire
