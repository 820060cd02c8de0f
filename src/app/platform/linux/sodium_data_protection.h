#pragma once

#include "platform/data_protection.h"

// Protection with libsodium's secret box (XSalsa20-Poly1305, a fresh random nonce per value) under a
// random 32-byte key of this user, kept in a key file that only the user may read. The protected form
// is the nonce followed by the box.
class SodiumDataProtection final : public DataProtection {
public:
    // An empty path means the default key file in the application-data folder, worked out at each use
    // so that the folder follows the application's name once it is set.
    explicit SodiumDataProtection(QString keyFilePath = {});

    QByteArray protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override;

    QString keyFilePath() const;

private:
    QString keyFilePath_;
};
