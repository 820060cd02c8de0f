#pragma once

#include "platform/engine_channel.h"

#include <QString>

#include <optional>

// The tunnel engine's failures in the user's words. Each phrase completes a sentence such as
// "The connection was lost: ...", so it starts in lower case; the log keeps the technical detail.
namespace engine_problem {

// Why a call to the engine failed.
QString describe(const EngineChannelError& error);
// The engine answered a start with something other than "OK" or "UNAUTHORIZED" (`answer`), or with
// nothing.
QString describeStartAnswer(const std::optional<QString>& answer);
// The engine's configuration file could not be written.
QString configurationNotWritten();
// A failure the client cannot name.
QString failed();
// The running check found no tunnel.
QString tunnelGone();

// A whole sentence that stands alone in a toast: the phrase with its first letter in upper case.
QString sentence(const QString& phrase);

// What the user can do on this system when the engine may not set up the VPN; empty where the client
// knows nothing to advise.
QString unauthorizedAdvice();

} // namespace engine_problem
