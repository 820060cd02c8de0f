#pragma once

#include "config_file.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <sys/types.h>

// Reads a client's configuration file on a thread of its own, so that a file system that stalls (a
// hung network mount, a FUSE file system of the caller's) holds up neither the channel nor the other
// clients. The answer comes within the time limit; a read still stuck then is left to finish on its
// own. Each user has at most one read under way, so stuck reads cannot pile up threads without bound.
// With a descriptor the client handed over (taken over here, -1 for none), that file is read instead of
// the path.
QCoro::Task<ConfigFileRead> readConfigFileOffThread(QString path, uid_t ownerUid,
                                                    std::chrono::milliseconds limit, int handedOverFd = -1);
