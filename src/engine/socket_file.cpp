/*
 * Prepares a path for a Unix socket and then puts a listening socket there with restricted access.
 * The first step clears away a socket file only after a trial connection shows that nobody serves
 * it. The second builds the socket completely under a temporary name and renames it into place
 * last, so clients never find it half set up. Call them in that order, since the rename would
 * silently replace a file at the path.
 */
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
    // Equality is refused too, to leave room for the terminating zero: sun_path has 108 bytes on
    // Linux, so 107 is the longest path.
    if (size_t(path.size()) >= sizeof(address.sun_path))
        return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    // Saved before close, which may overwrite errno.
    const int code = result == 0 ? 0 : errno;
    ::close(fd);
    return code;
}

} // namespace

QString prepareSocketPath(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    // Only a folder created here gets its mode set; an existing one keeps what it has. The
    // explicit chmod is needed because the umask may narrow the mode mkpath gives.
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot create the folder %1").arg(folder);
        // The client must be able to reach the socket inside; the socket's own mode decides who may.
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused below as not a socket, even
    // if it points to one.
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
    // Only a refused connection shows that the file has no listener. Other errors, such as a lack
    // of permission, prove nothing, so the file stays.
    if (connectError != ECONNREFUSED)
        return QStringLiteral("cannot tell whether %1 is in use: %2").arg(path, systemError(connectError));
    if (::unlink(nativePath.constData()) != 0)
        return QStringLiteral("cannot remove the stale socket %1: %2").arg(path, systemError(errno));
    return {};
}

RestrictedListenSocket listenRestricted(const QString& path, const PeerPolicy& allowed) {
    const QByteArray nativePath = QFile::encodeName(path);
    // Lies in the target's folder because rename cannot cross file systems. mkdtemp replaces the
    // X's in this buffer and creates the folder with mode 0700.
    QByteArray privateFolder = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.velmo-socket-XXXXXX";
    if (::mkdtemp(privateFolder.data()) == nullptr)
        return {-1,
                QStringLiteral("cannot create a private folder beside %1: %2").arg(path, systemError(errno))};
    const QByteArray inside = privateFolder + "/socket";
    // The code is passed in because the clean-up calls may change errno. Before bind there is no
    // socket file yet, and the failing unlink does no harm.
    const auto fail = [&](const QString& what, int code) {
        ::unlink(inside.constData());
        ::rmdir(privateFolder.constData());
        return RestrictedListenSocket{-1, QStringLiteral("%1: %2").arg(what, systemError(code))};
    };

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The limit applies to the temporary path, which is 28 bytes longer than the folder: a folder
    // of 79 bytes gives 107 and fits, one of 80 does not.
    if (size_t(inside.size()) >= sizeof(address.sun_path))
        return fail(QStringLiteral("cannot listen on %1").arg(path), ENAMETOOLONG);
    std::memcpy(address.sun_path, inside.constData(), size_t(inside.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(QStringLiteral("cannot open a socket"), errno);
    const auto failClosing = [&](const QString& what) {
        const int code = errno;
        ::close(fd);
        return fail(what, code);
    };
    // bind gives the file the socket's own mode, less the umask, which must not take the group's bits.
    const mode_t mode = allowed.gid ? 0660 : 0600;
    if (::fchmod(fd, mode) != 0)
        return failClosing(QStringLiteral("cannot set the mode of the socket for %1").arg(path));
    // Masks just the bits the mode lacks: 0017 for 0660 and 0077 for 0600. The umask belongs to
    // the whole process, so it is restored right after bind, before the result is examined.
    const mode_t umaskBefore = ::umask(0077 & ~mode);
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::umask(umaskBefore);
    if (bound != 0)
        return failClosing(QStringLiteral("cannot listen on %1").arg(path));
    // Nobody else can enter the private folder, so the name still holds our socket.
    const uid_t owner = allowed.uid ? *allowed.uid : uid_t(-1);
    // An id of -1 tells lchown to leave that owner or group as it is.
    const gid_t group = allowed.gid ? *allowed.gid : gid_t(-1);
    if (::lchown(inside.constData(), owner, group) != 0)
        return failClosing(QStringLiteral("cannot hand %1 to the allowed user").arg(path));
    // Listening starts before the rename, so a client that finds the path can connect at once.
    if (::listen(fd, SOMAXCONN) != 0)
        return failClosing(QStringLiteral("cannot listen on %1").arg(path));
    if (::rename(inside.constData(), nativePath.constData()) != 0)
        return failClosing(QStringLiteral("cannot move the socket to %1").arg(path));
    ::rmdir(privateFolder.constData());
    // The caller owns the descriptor from here on.
    return {fd, {}};
}
