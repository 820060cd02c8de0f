#pragma once

// Sends Qt's log messages to stderr as one line per record, "[LEVEL] message", line breaks inside a
// message escaped. Nothing the engine logs carries a secret.
void installEngineLog();
