#pragma once

#include <QByteArrayView>
#include <QString>

// Handing an open file to the engine over its Unix socket: the descriptor travels (SCM_RIGHTS) with the
// first byte of a request line, so the engine reads the very file the client opened, with the client's
// own access, and needs no way into the client's folders.
namespace descriptor_passing {

// Opens the file for handing over: read-only, never through a symbolic link, never blocking or taking
// a terminal. -1 when it cannot be opened. The engine opens no path itself: a start without the file
// is refused.
int openForHandover(const QString& path);

// Sends as much of bytes as the socket takes now, with fileFd attached to the first byte, without
// blocking. Returns the number of bytes sent, or -1 when nothing was sent.
qint64 sendWithDescriptor(int socketFd, QByteArrayView bytes, int fileFd);

} // namespace descriptor_passing
