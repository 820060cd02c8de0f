#include "config_file.h"

#include <QByteArray>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

ConfigFileRead readConfigFile(const QString& path, uid_t ownerUid) {
    if (!path.startsWith(u'/'))
        return {{}, QStringLiteral("the configuration path must be absolute")};
    const QByteArray nativePath = path.toUtf8();
    if (nativePath.contains('\0'))
        return {{}, QStringLiteral("the configuration path holds a NUL character")};

    // O_NONBLOCK keeps a FIFO from blocking the engine; O_NOCTTY keeps a terminal from becoming ours.
    const FileDescriptor fd(
        ::open(nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ELOOP)
            return {{}, QStringLiteral("the configuration file is a symbolic link")};
        return {{}, QStringLiteral("cannot open the configuration file: %1").arg(systemError(code))};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return {{}, QStringLiteral("cannot inspect the configuration file: %1").arg(systemError(errno))};
    if (!S_ISREG(info.st_mode))
        return {{}, QStringLiteral("the configuration path is not a regular file")};
    if (info.st_uid != ownerUid)
        return {{}, QStringLiteral("the configuration file is not owned by the calling user")};
    if (info.st_size > maxConfigBytes)
        return {{}, QStringLiteral("the configuration file is larger than %1 bytes").arg(maxConfigBytes)};

    // The file may still grow after fstat; one byte past the limit shows that it did.
    QByteArray bytes(maxConfigBytes + 1, Qt::Uninitialized);
    qint64 total = 0;
    while (total < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + total, size_t(bytes.size() - total));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {{}, QStringLiteral("cannot read the configuration file: %1").arg(systemError(errno))};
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
