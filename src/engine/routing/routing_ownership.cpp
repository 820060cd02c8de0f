/*
 * Lets one process at a time hold the routing of a network namespace, through an exclusive flock
 * on a file named after that namespace. claim() opens the file, checks and locks it, and confirms
 * that the path still leads to the locked file before it hands out the object. The destructor
 * removes the file and closes the descriptor, which ends the claim.
 */
#include "routing_ownership.h"

#include "routing_state_file.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace routing {

namespace {

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The holder writes its process id into the file, for the refusal to name it.
QString holderOf(int fd) {
    // At most 23 characters are read, so the last byte stays zero. A holder that has locked the
    // file but not yet written to it is reported without a number.
    char text[24] = {};
    const ssize_t size = ::pread(fd, text, sizeof(text) - 1, 0);
    bool ok = false;
    const qint64 pid = size > 0 ? QByteArray(text, int(size)).trimmed().toLongLong(&ok) : 0;
    return ok && pid > 0 ? QStringLiteral("another engine (process %1)").arg(pid)
                         : QStringLiteral("another engine");
}

} // namespace

QString routingLockPath(const QString& lockDir) {
    return QDir(lockDir).filePath(QStringLiteral("routing-netns-%1.lock").arg(networkNamespaceId()));
}

RoutingOwnership::Claim RoutingOwnership::claim(const QString& lockDir) {
    if (const QString error = prepareEngineFolder(lockDir); !error.isEmpty())
        return {nullptr, {}, QStringLiteral("cannot claim the routing: %1").arg(error)};
    const QString path = routingLockPath(lockDir);
    const QByteArray nativePath = QFile::encodeName(path);
    // A holder that lets go removes the file first; whoever locked that removed file tries again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_CLOEXEC matters for the lock itself: an flock belongs to the open file, so a started
        // program that inherited the descriptor would keep the claim alive after the engine has
        // ended. O_NOFOLLOW makes the open fail when the path is a symlink.
        const int fd = ::open(nativePath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return {nullptr,
                    {},
                    QStringLiteral("cannot claim the routing: cannot open %1: %2").arg(path, systemError())};
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            ::close(fd);
            return {
                nullptr,
                {},
                QStringLiteral("cannot claim the routing: %1 is not a lock file of this engine").arg(path)};
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Kept because close() may change errno, which systemError() reads again below.
            const int code = errno;
            if (code == EWOULDBLOCK) {
                const QString holder = holderOf(fd);
                ::close(fd);
                return {nullptr, holder, {}};
            }
            ::close(fd);
            errno = code;
            return {nullptr,
                    {},
                    QStringLiteral("cannot claim the routing: cannot lock %1: %2").arg(path, systemError())};
        }
        // The lock may be on a file its previous holder has just unlinked. If the path now leads
        // nowhere or to another inode, this lock keeps nobody out, since the next process would
        // lock the new file.
        struct stat current {};
        if (::stat(nativePath.constData(), &current) != 0 || current.st_dev != opened.st_dev ||
            current.st_ino != opened.st_ino) {
            ::close(fd);
            continue;
        }
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        // The claim holds all the same without it; only others' refusals cannot name the holder then.
        if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
            qWarning().noquote()
                << QStringLiteral("cannot write the process id into %1: %2").arg(path, systemError());
        return {std::unique_ptr<RoutingOwnership>(new RoutingOwnership(fd, path)), {}, {}};
    }
    return {nullptr, {}, QStringLiteral("cannot claim the routing: %1 keeps changing").arg(path)};
}

RoutingOwnership::RoutingOwnership(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

RoutingOwnership::~RoutingOwnership() {
    // Removed while still locked, so that nobody can lock a file that is about to go.
    ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
}

} // namespace routing
