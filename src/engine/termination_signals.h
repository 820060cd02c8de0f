#pragma once

class QCoreApplication;

// SIGTERM, SIGINT and SIGHUP end the event loop, so that the engine takes its adapter down and removes
// its socket on the way out; SIGPIPE from a client that went away is ignored. Call early in main,
// before any thread starts, so that every thread inherits the blocked signals.
void quitOnTerminationSignals(QCoreApplication* app);
