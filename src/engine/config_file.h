#pragma once

#include <QString>

#include <sys/types.h>

struct ConfigFileRead {
    QString text;
    QString error; // empty when the text was read
};

// The engine runs with more rights than the client that names the file, so it reads only what that
// client could have written itself: a regular file owned by the client's user, writable by nobody else,
// at most maxConfigBytes long, in UTF-8. Nothing that is not a regular file is ever opened for reading
// (a FIFO would block, a device may act on open); type, owner, mode and size are checked on a descriptor
// that cannot read before one that can is made from it.
//
// A path that is missing, belongs to someone else, is not a regular file (a symbolic link included) or
// cannot be opened gets the one text unusableConfigFile, so that a caller learns nothing about paths it
// could not look at itself. Blocks while the file system does: call it off the thread that serves
// clients (ConfigFileReader).
ConfigFileRead readConfigFile(const QString& path, uid_t ownerUid);

// The same checks on a file the client opened itself and handed over with the request: its owner, type,
// mode and size, read from the descriptor the client gave (which must be open for reading). No path is
// walked, so the engine needs no access to the client's folders.
ConfigFileRead readConfigDescriptor(int fd, uid_t ownerUid);

inline constexpr qint64 maxConfigBytes = 64 * 1024;

inline constexpr char unusableConfigFile[] =
    "the configuration file is missing, not a regular file of the calling user, or unreadable";
