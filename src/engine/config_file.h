#pragma once

#include <QString>

#include <sys/types.h>

struct ConfigFileRead {
    QString text;
    QString error; // empty when the text was read
};

// The engine runs with more rights than the client, so it reads only a file the client opened itself and
// handed over with its request (SCM_RIGHTS): no path is ever walked with the engine's rights, and the
// file is read through the client's own descriptor, with the access the client had. The file must be a
// regular file owned by the client's user, writable by nobody else, at most maxConfigBytes long, in
// UTF-8; the descriptor must be open for reading. Type, owner, mode and size are checked before a byte
// is read, so a FIFO or a device handed over is never read.
//
// Blocks while the file system does (a caller's FUSE file system may stall): call it off the thread
// that serves clients (ConfigFileReader).
ConfigFileRead readConfigDescriptor(int fd, uid_t ownerUid);

inline constexpr qint64 maxConfigBytes = 64 * 1024;

inline constexpr char unusableConfigFile[] =
    "the configuration file handed over is not a regular file of the calling user open for reading";
