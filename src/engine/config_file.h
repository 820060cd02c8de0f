#pragma once

#include <QString>

#include <sys/types.h>

struct ConfigFileRead {
    QString text;
    QString error; // empty when the text was read
};

// The engine runs with more rights than the client that names the file, so it reads only what that
// client could have written itself: an absolute path to a regular file owned by the client's user, not a
// symbolic link, at most maxConfigBytes long, in UTF-8. Nothing is opened that could block or change
// state on open (a FIFO, a terminal, a device).
ConfigFileRead readConfigFile(const QString& path, uid_t ownerUid);

inline constexpr qint64 maxConfigBytes = 64 * 1024;
