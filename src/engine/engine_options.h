#pragma once

#include "peer_policy.h"

#include <QString>
#include <QStringList>

struct EngineOptions {
    QString socketPath;
    PeerPolicy allowed;
    QString stateDir;         // the record of the routing changes, for the cleanup after a crash
    QString lockDir;          // where the claim on the routing is held, the same for every engine
    bool cleanup = false;     // --cleanup: remove what a crashed run left in the routing, then stop
    QString intentFile;       // the network lock's record; by default "network-lock" in stateDir
    bool restoreLock = false; // --restore-lock: put the network lock in place if its record asks, then stop
    bool releaseLock = false; // --release-lock: take the network lock and its record away, then stop
};

struct EngineOptionsRead {
    EngineOptions options;
    QString error;     // empty when the command line was understood
    bool help = false; // --help: print usage and stop
};

// velmoproxy-engine [--socket PATH] [--allow-uid N] [--allow-gid N | --allow-group NAME] [--state-dir PATH]
//                   [--lock-dir PATH] [--intent-file PATH] [--cleanup | --restore-lock | --release-lock]
EngineOptionsRead readEngineOptions(const QStringList& arguments);

QString engineUsage();
