/*
 * Seals and opens byte arrays under one key that is loaded from a file on demand. Each public
 * operation that needs the key first initialises libsodium, then takes the mutex, then asks key()
 * for a pointer into the cache. key() compares the file's current status with the cached one and
 * goes back to readKeyFile when they differ; only protect lets it go on to createKeyFile. Refusals
 * travel as DataProtectionError: protect lets them through, unprotect turns them into an empty
 * result, and unavailableReason into text.
 */
#include "platform/linux/sodium_data_protection.h"

#include "platform/known_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kKeyFileName = QStringLiteral("data_protection.key");

// Lives on the stack while a key is read or made, and is wiped when it goes.
struct SecretKey {
    unsigned char bytes[crypto_secretbox_KEYBYTES];
    // Leaves the bytes uninitialised; they mean something only after readKeyFile or createKeyFile
    // has returned true. Copying is deleted so that the key does not spread to further stack
    // objects.
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes, sizeof bytes); }
};

// Closes the descriptor on every way out, including the throws below. A negative value from a
// failed open is accepted and not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// sodium_init returns 0 the first time, 1 when already initialised and -1 on failure, hence the
// test for >= 0. The outcome is kept: after a failure each later call throws without another
// attempt.
void initialiseSodium() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    if (!ready)
        throw DataProtectionError(QStringLiteral("The cryptography library could not be initialised"));
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// One read may return fewer bytes than asked: if 20 of 32 arrive, the next turn asks for 12 at
// offset 20. End of file before the full size counts as failure.
bool readAll(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool writeAll(int fd, const unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is treated as failure, since retrying it could loop forever.
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// False when there is no key file. A key file that cannot be trusted or used is refused, never
// replaced: values protected with it would be lost for good. *read is the status of the file read.
bool readKeyFile(const QString& path, SecretKey& key, struct stat* read) {
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, which ends in the
    // exception below rather than in "no key file".
    const FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return false;
        throw DataProtectionError(
            QStringLiteral("The key file %1 cannot be opened: %2").arg(path, systemError(errno)));
    }
    // The status is taken from the open descriptor, so the checks and the read concern the same
    // file even if the name is pointed elsewhere meanwhile.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw DataProtectionError(
            QStringLiteral("The key file %1 cannot be examined: %2").arg(path, systemError(errno)));
    if (!S_ISREG(status.st_mode))
        throw DataProtectionError(QStringLiteral("The key file %1 is not a regular file").arg(path));
    if (status.st_uid != ::geteuid())
        throw DataProtectionError(QStringLiteral("The key file %1 belongs to another user").arg(path));
    // Any group or other permission bit is enough to refuse: 0640 leaves 040 under this mask,
    // while 0600 and 0400 leave nothing.
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        throw DataProtectionError(
            QStringLiteral("The key file %1 is open to other users and is not used; if nobody else could "
                           "have read it, restrict it to its owner (chmod 600), otherwise move it away")
                .arg(path));
    if (status.st_size != off_t(sizeof key.bytes))
        throw DataProtectionError(
            QStringLiteral("The key file %1 has %2 bytes instead of %3 and is not used; moving it away lets "
                           "a new key be made, but secrets protected with the old one cannot be read again")
                .arg(path)
                .arg(qint64(status.st_size))
                .arg(sizeof key.bytes));
    if (!readAll(fd.get(), key.bytes, sizeof key.bytes))
        throw DataProtectionError(QStringLiteral("The key file %1 cannot be read").arg(path));
    *read = status;
    return true;
}

void makePrivateFolder(const QString& folder) {
    // Only the last folder is made with mode 0700; its parents get the default mode. The result of
    // mkpath is not needed, because a parent that is still absent makes mkdir fail.
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        throw DataProtectionError(
            QStringLiteral("The folder %1 cannot be created: %2").arg(folder, systemError(errno)));
}

// Writes a new random key to a private temporary file and links it under the key file's name. The
// link fails when the name exists, so two processes racing here agree on one key, and a crash never
// leaves a half-written key file behind. False when another process made the key first. *made is the
// status of the new key file.
bool createKeyFile(const QString& path, SecretKey& key, struct stat* made) {
    makePrivateFolder(QFileInfo(path).path());
    // The temporary file sits in the key file's own folder because a hard link cannot cross file
    // systems. mkostemp overwrites the X's in this buffer, so it holds the real name afterwards.
    QByteArray temporaryPath = QFile::encodeName(path) + ".XXXXXX";
    // mkostemp creates the file with O_CREAT | O_EXCL and mode 0600.
    const FileDescriptor fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
    if (fd.get() < 0)
        throw DataProtectionError(
            QStringLiteral("The key file %1 cannot be created: %2").arg(path, systemError(errno)));
    randombytes_buf(key.bytes, sizeof key.bytes);
    // The bytes are flushed to disk before the link gives them their final name.
    if (!writeAll(fd.get(), key.bytes, sizeof key.bytes) || ::fsync(fd.get()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int error = errno;
        ::unlink(temporaryPath.constData());
        throw DataProtectionError(
            QStringLiteral("The key file %1 cannot be written: %2").arg(path, systemError(error)));
    }
    const int linked = ::link(temporaryPath.constData(), QFile::encodeName(path).constData());
    const int linkError = errno;
    ::unlink(temporaryPath.constData());
    if (linked != 0) {
        // Here the key buffer holds random bytes that belong to no file, so the caller must read
        // the winner's file before using it.
        if (linkError == EEXIST)
            return false;
        throw DataProtectionError(
            QStringLiteral("The key file %1 cannot be created: %2").arg(path, systemError(linkError)));
    }
    // After both link changes, so that it matches what the next use finds under the name.
    if (::fstat(fd.get(), made) != 0)
        throw DataProtectionError(
            QStringLiteral("The key file %1 cannot be examined: %2").arg(path, systemError(errno)));
    return true;
}

// Any change to the file (content, mode, owner, a replacement) changes one of these.
bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

} // namespace

// Guarded, locked memory from libsodium, wiped when freed.
struct SodiumDataProtection::CachedKey {
    QString path;
    struct stat file {};
    unsigned char* bytes = nullptr;

    CachedKey() : bytes(static_cast<unsigned char*>(sodium_malloc(crypto_secretbox_KEYBYTES))) {
        if (!bytes)
            throw DataProtectionError(QStringLiteral("No locked memory is left for the protection key"));
    }
    CachedKey(const CachedKey&) = delete;
    CachedKey& operator=(const CachedKey&) = delete;
    ~CachedKey() { sodium_free(bytes); }
};

SodiumDataProtection::SodiumDataProtection(QString keyFilePath) : keyFilePath_(std::move(keyFilePath)) {}

SodiumDataProtection::~SodiumDataProtection() = default;

const unsigned char* SodiumDataProtection::key(MissingKey missing) {
    const QString path = keyFilePath();
    struct stat now {};
    // lstat does not follow links, so a symbolic link put in the file's place yields its own
    // status, misses the cache and is then refused by readKeyFile.
    const bool exists = ::lstat(QFile::encodeName(path).constData(), &now) == 0;
    if (exists && cached_ && cached_->path == path && sameFile(cached_->file, now))
        return cached_->bytes;
    // The old key is dropped before the file is read again, so a refused file leaves nothing
    // cached, and pointers returned earlier become invalid.
    cached_.reset();
    SecretKey key;
    struct stat file {};
    if (!readKeyFile(path, key, &file)) {
        if (missing == MissingKey::Fail)
            return nullptr;
        // If creation loses the race, the other process's key is read instead; only when that file
        // is missing too does this throw.
        if (!createKeyFile(path, key, &file) && !readKeyFile(path, key, &file))
            throw DataProtectionError(QStringLiteral("The key file %1 vanished while it was made").arg(path));
    }
    auto cached = std::make_unique<CachedKey>();
    cached->path = path;
    cached->file = file;
    std::memcpy(cached->bytes, key.bytes, sizeof key.bytes);
    cached_ = std::move(cached);
    return cached_->bytes;
}

QString SodiumDataProtection::keyFilePath() const {
    if (!keyFilePath_.isEmpty())
        return keyFilePath_;
    return QDir(known_folders::appDataDir()).filePath(kKeyFileName);
}

QByteArray SodiumDataProtection::protect(const QByteArray& plain) {
    initialiseSodium();
    // Held until the box is sealed, because the secret points into the cache, which another
    // thread's call could replace.
    const std::lock_guard lock(mutex_);
    const unsigned char* secret = key(MissingKey::Create);
    // The nonce takes 24 bytes and the authentication tag 16, so 5 plain bytes become 45 and an
    // empty value becomes 40.
    QByteArray sealed(qsizetype(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) + plain.size(),
                      Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<unsigned long long>(plain.size()), nonce, secret);
    return sealed;
}

std::optional<QString> SodiumDataProtection::unavailableReason() {
    try {
        initialiseSodium();
        const std::lock_guard lock(mutex_);
        // The returned pointer is ignored: only an exception counts as a reason.
        key(MissingKey::Fail);
        return std::nullopt;
    } catch (const DataProtectionError& error) {
        return QString::fromStdString(error.what());
    }
}

std::optional<QByteArray> SodiumDataProtection::unprotect(const QByteArray& sealed) {
    constexpr qsizetype overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    // Anything under 40 bytes cannot hold a nonce and a tag, and would give a negative size below.
    if (sealed.size() < overhead)
        return std::nullopt;
    try {
        initialiseSodium();
        const std::lock_guard lock(mutex_);
        // A missing key is not created here, since a new random key could not open an existing
        // value.
        const unsigned char* secret = key(MissingKey::Fail);
        if (!secret)
            return std::nullopt;
        QByteArray plain(sealed.size() - overhead, Qt::Uninitialized);
        const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData());
        // The length covers tag and ciphertext, 21 for a 45-byte value. A nonzero result means
        // that the tag does not match, as with altered data or another key.
        if (crypto_secretbox_open_easy(
                reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                static_cast<unsigned long long>(sealed.size() - crypto_secretbox_NONCEBYTES), nonce,
                secret) != 0)
            return std::nullopt;
        return plain;
    } catch (const DataProtectionError&) {
        return std::nullopt;
    }
}
