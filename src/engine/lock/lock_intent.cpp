/*
 * Turns a LockIntent into a three-line text file and back. Once something is found at the path, a
 * doubt about it ends in Unreadable, because Absent is the one state in which holdsLock() is
 * false. Writing goes through a temporary file, a flush, a rename and a flush of the folder, in
 * that order, so a reader finds the old record or the new one, but no half of either. The reader
 * takes just the shape that formatted() gives, so the two must change together.
 */
#include "lock_intent.h"

#include "routing_state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace netlock {

namespace {

constexpr char header[] = "velmoproxy-network-lock 1";
// The longest text formatted() makes is 59 bytes (a ten-digit owner and "false"), well within this
// bound.
constexpr qint64 maxIntentBytes = 256;

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

QByteArray formatted(const LockIntent& intent) {
    return QByteArray(header) + "\nowner " + QByteArray::number(quint64(intent.owner)) + "\nallow-lan " +
           (intent.allowLan ? "true" : "false") + "\n";
}

LockIntentRead unreadable(const QString& path, const QString& why) {
    LockIntentRead read;
    read.state = LockIntentRead::State::Unreadable;
    read.error = QStringLiteral("the network lock's record %1 %2; the lock stays, and only root can release "
                                "it")
                     .arg(path, why);
    return read;
}

// A rename or an unlink changes the folder, which fsync on the file does not cover; without this
// flush a power cut could undo it.
QString syncFolder(const QString& folder) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot open %1: %2").arg(folder, systemError());
    const bool synced = ::fsync(fd) == 0;
    // The text is made before close(), which may overwrite errno.
    const QString error =
        synced ? QString() : QStringLiteral("cannot flush %1: %2").arg(folder, systemError());
    ::close(fd);
    return error;
}

} // namespace

LockIntentRead readLockIntent(const QString& path) {
    const QByteArray nativePath = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link at the path fail to open, and O_NONBLOCK keeps a FIFO
    // without a writer from blocking here, so that fstat can refuse it.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            // A dangling symbolic link is no record; anything else at the path is one that cannot be read.
            struct stat link {};
            if (::lstat(nativePath.constData(), &link) != 0 && errno == ENOENT)
                return {};
        }
        return unreadable(path, QStringLiteral("cannot be opened (%1)").arg(systemError()));
    }
    struct stat info {};
    // Checked on the open descriptor, not the path, so the file examined is the file read. Modes
    // 0600 and 0644 pass; 0664 fails on the group's write bit.
    const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() &&
                        (info.st_mode & 0022) == 0 && info.st_size <= maxIntentBytes;
    QByteArray text;
    if (usable) {
        text.resize(maxIntentBytes + 1);
        const ssize_t size = ::pread(fd, text.data(), size_t(text.size()), 0);
        // A failed read or an empty file leaves an empty text, which splits into one line and is
        // reported as damaged.
        text.resize(size > 0 ? size : 0);
    }
    ::close(fd);
    if (!usable)
        return unreadable(path, QStringLiteral("is not a record of this engine (owner, mode or kind)"));
    const QList<QByteArray> lines = text.split('\n');
    // Exactly the three lines the engine writes, and the empty rest after the last newline.
    if (lines.size() != 4 || lines[0] != header || !lines[1].startsWith("owner ") ||
        !lines[2].startsWith("allow-lan ") || !lines[3].isEmpty())
        return unreadable(path, QStringLiteral("is damaged"));
    bool ok = false;
    const QByteArray ownerText = lines[1].mid(6);
    const qulonglong owner = ownerText.toULongLong(&ok);
    const QByteArray allowLan = lines[2].mid(10);
    // toULongLong alone would take a leading blank or sign, so the first character must be a
    // digit. 0xffffffff is refused because it is uid_t(-1), which system calls take as "no user".
    if (!ok || ownerText.isEmpty() || ownerText.front() < '0' || ownerText.front() > '9' ||
        owner >= 0xffffffffULL || (allowLan != "true" && allowLan != "false"))
        return unreadable(path, QStringLiteral("is damaged"));
    LockIntentRead read;
    read.state = LockIntentRead::State::Present;
    read.intent.owner = uid_t(owner);
    read.intent.allowLan = allowLan == "true";
    return read;
}

QString writeLockIntent(const QString& path, const LockIntent& intent) {
    const QString folder = QFileInfo(path).absolutePath();
    if (const QString error = routing::prepareEngineFolder(folder); !error.isEmpty())
        return error;
    const QString temporary = path + QStringLiteral(".new");
    const QByteArray nativeTemporary = QFile::encodeName(temporary);
    ::unlink(nativeTemporary.constData());
    // O_EXCL fails if the name exists, hence the unlink of a leftover from an interrupted write
    // just before. The temporary sits beside the record because rename works only within one file
    // system.
    const int fd =
        ::open(nativeTemporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot write %1: %2").arg(temporary, systemError());
    const QByteArray text = formatted(intent);
    // A short write counts as a failure. The flush must come before the rename, or a power cut
    // could leave the record's name on an empty file.
    const bool written =
        ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    const QString writeError = written ? QString() : systemError();
    ::close(fd);
    if (!written) {
        ::unlink(nativeTemporary.constData());
        return QStringLiteral("cannot write %1: %2").arg(temporary, writeError);
    }
    if (::rename(nativeTemporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString error = QStringLiteral("cannot write %1: %2").arg(path, systemError());
        ::unlink(nativeTemporary.constData());
        return error;
    }
    return syncFolder(folder);
}

QString removeLockIntent(const QString& path) {
    // A record already gone is no error, so a release can be repeated.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("cannot remove %1: %2").arg(path, systemError());
    const QString folder = QFileInfo(path).absolutePath();
    // Without the folder there is no entry to flush, and syncFolder would report an error.
    if (!QFileInfo(folder).isDir())
        return {};
    return syncFolder(folder);
}

} // namespace netlock
