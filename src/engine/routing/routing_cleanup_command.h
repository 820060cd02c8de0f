#pragma once

#include <QString>

namespace routing {

// The exit statuses of `velmoproxy-engine --cleanup`.
enum CleanupExitStatus {
    kCleanupDone = 0,         // nothing of a stopped engine is left in this network namespace's routing
    kCleanupIncomplete = 1,   // something could not be removed or checked (or a record was unusable); what
                              // is still in place stays recorded and the next cleanup tries again
    kCleanupRoutingInUse = 3, // a running engine owns the routing; nothing was touched
};

// Removes what a stopped or crashed engine left in the routing, unless a running engine owns it, and
// logs what happened. The network lock whose record is at intentPath stays. Returns the exit status.
int runRoutingCleanup(const QString& stateDir, const QString& lockDir, const QString& intentPath);

} // namespace routing
