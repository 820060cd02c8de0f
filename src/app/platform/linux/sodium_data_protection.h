#pragma once

#include "platform/data_protection.h"

#include <memory>
#include <mutex>

// Protection with libsodium's secret box (XSalsa20-Poly1305, a fresh random nonce per value) under a
// random 32-byte key of this user, kept in a key file that only the user may read. The protected form
// is the nonce followed by the box.
//
// The key is read once and kept in locked memory that is wiped when the object goes; each use only
// checks, by the file's status, that the key file is still the one it was read from, so a key file
// that is removed, replaced, or opened to others is noticed as before.
class SodiumDataProtection final : public DataProtection {
public:
    // An empty path means the default key file in the application-data folder, worked out at each use
    // so that the folder follows the application's name once it is set.
    explicit SodiumDataProtection(QString keyFilePath = {});
    ~SodiumDataProtection() override;
    SodiumDataProtection(const SodiumDataProtection&) = delete;
    SodiumDataProtection& operator=(const SodiumDataProtection&) = delete;

    QByteArray protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override;
    // The key reader's refusal of the key file; a missing key file is no such cause (what it
    // protected is lost).
    std::optional<QString> unavailableReason() override;

    QString keyFilePath() const;

private:
    struct CachedKey;
    enum class MissingKey { Create, Fail };

    // The key of the key file, from the cache when the file is unchanged; null only with
    // MissingKey::Fail and no key file. Call with mutex_ held; the key stays valid while it is.
    const unsigned char* key(MissingKey missing);

    QString keyFilePath_;
    std::mutex mutex_;
    std::unique_ptr<CachedKey> cached_;
};
