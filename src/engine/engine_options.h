#pragma once

#include "peer_policy.h"

#include <QString>
#include <QStringList>

struct EngineOptions {
    QString socketPath;
    PeerPolicy allowed;
};

struct EngineOptionsRead {
    EngineOptions options;
    QString error;     // empty when the command line was understood
    bool help = false; // --help: print usage and stop
};

// velmoproxy-engine [--socket PATH] [--allow-uid N] [--allow-gid N]
EngineOptionsRead readEngineOptions(const QStringList& arguments);

QString engineUsage();
