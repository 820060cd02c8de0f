#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How the demo API answers one endpoint: normally, or in one of the ways the client must survive.
enum class DemoMode {
    normal,
    httpError,            // HTTP 500 with an envelope carrying "msg"
    envelopeUnauthorized, // HTTP 200, envelope code 401 with "msg"
    emptyMessage,         // HTTP 200, envelope code 500 with "msg" ""
    okWithoutData,        // HTTP 200, envelope code 200 with "msg" and no "data"
    jsonList,             // HTTP 200, the body is a JSON list
    jsonString,           // HTTP 200, the body is a JSON string
    notJson,              // HTTP 200, declared JSON, but an HTML page
    truncated,            // the normal answer, cut off halfway, connection closed
    slow,                 // the normal answer, but only after 12 seconds
    trickle,              // the normal answer, one byte a second
    oversized,            // an endless body without Content-Length, streamed as fast as it is taken
    redirect,             // 307 to the same endpoint under "/redirected"
};

// Names used on the demo's control path, e.g. "http-500".
QString demoModeName(DemoMode mode);
std::optional<DemoMode> demoModeFromName(const QString& name);
QStringList demoModeNames();
