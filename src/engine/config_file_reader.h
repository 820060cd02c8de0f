#pragma once

#include "config_file.h"

#include <QCoroTask>

#include <chrono>
#include <sys/types.h>

// Reads the configuration file a client handed over (configFd, taken over here) on a thread of its own,
// so that a file system that stalls (a hung network mount, a FUSE file system of the caller's) holds up
// neither the channel nor the other clients. The answer comes within the time limit; a read still stuck
// then is left to finish on its own. Each user has at most one read under way, so stuck reads cannot pile
// up threads without bound.
QCoro::Task<ConfigFileRead> readConfigFileOffThread(int configFd, uid_t ownerUid,
                                                    std::chrono::milliseconds limit);
