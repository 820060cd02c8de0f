#include "config_file.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ConfigFileRead unusable() {
    return {{}, QString::fromLatin1(unusableConfigFile)};
}

// Everything that can be told about the file without reading it; an empty text when it may be read.
QString checkMetadata(const struct stat& info, uid_t ownerUid) {
    if (!S_ISREG(info.st_mode) || info.st_uid != ownerUid)
        return QString::fromLatin1(unusableConfigFile);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("the configuration file may be changed by other users; "
                              "only its owner may write it");
    if (info.st_size > maxConfigBytes)
        return QStringLiteral("the configuration file is larger than %1 bytes").arg(maxConfigBytes);
    return {};
}

// From the start of the file, whatever the descriptor's offset.
ConfigFileRead readOpened(int fd) {
    // The file may still grow after fstat; one byte past the limit shows that it did.
    QByteArray bytes(maxConfigBytes + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + total, size_t(bytes.size() - total), off_t(total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unusable();
        if (n == 0)
            break;
        total += n;
    }
    if (total > maxConfigBytes)
        return {{}, QStringLiteral("the configuration file is larger than %1 bytes").arg(maxConfigBytes)};
    bytes.truncate(total);

    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (utf8.hasError())
        return {{}, QStringLiteral("the configuration file is not valid UTF-8")};
    return {text, {}};
}

} // namespace

ConfigFileRead readConfigDescriptor(int fd, uid_t ownerUid) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return unusable();
    if (const QString problem = checkMetadata(info, ownerUid); !problem.isEmpty())
        return {{}, problem};
    // Read through the client's own descriptor, with the access the client had: an O_PATH or write-only
    // descriptor reads nothing.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_PATH) != 0 ||
        ((flags & O_ACCMODE) != O_RDONLY && (flags & O_ACCMODE) != O_RDWR))
        return unusable();
    return readOpened(fd);
}
