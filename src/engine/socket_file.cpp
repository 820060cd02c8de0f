#include "socket_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// 0 when something accepts connections at the path, else the connect error.
int tryConnect(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    const int code = result == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

} // namespace

QString prepareSocketPath(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot create the folder %1").arg(folder);
        // The client must be able to reach the socket inside; the socket's own mode decides who may.
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(nativePath.constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return QStringLiteral("cannot inspect %1: %2").arg(path, systemError(errno));
    }
    if (!S_ISSOCK(info.st_mode))
        return QStringLiteral("%1 exists and is not a socket; not touching it").arg(path);
    const int connectError = tryConnect(nativePath);
    if (connectError == 0)
        return QStringLiteral("another engine is already serving %1").arg(path);
    if (connectError != ECONNREFUSED)
        return QStringLiteral("cannot tell whether %1 is in use: %2").arg(path, systemError(connectError));
    if (::unlink(nativePath.constData()) != 0)
        return QStringLiteral("cannot remove the stale socket %1: %2").arg(path, systemError(errno));
    return {};
}

QString restrictSocketFile(const QString& path, const PeerPolicy& allowed) {
    const QByteArray nativePath = QFile::encodeName(path);
    const uid_t owner = allowed.uid ? *allowed.uid : uid_t(-1);
    const gid_t group = allowed.gid ? *allowed.gid : gid_t(-1);
    if (::lchown(nativePath.constData(), owner, group) != 0)
        return QStringLiteral("cannot hand %1 to the allowed user: %2").arg(path, systemError(errno));
    const mode_t mode = allowed.gid ? 0660 : 0600;
    if (::chmod(nativePath.constData(), mode) != 0)
        return QStringLiteral("cannot set the mode of %1: %2").arg(path, systemError(errno));
    return {};
}
