#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

// The operating system's per-user protection of secrets at rest: what one user protects on one
// computer only that user on that computer can reveal again.
class DataProtection {
public:
    virtual ~DataProtection() = default;

    // Throws DataProtectionError when nothing can be protected (for example an unusable key); callers
    // then keep the secret out of storage rather than storing it in clear.
    virtual QByteArray protect(const QByteArray& plain) = 0;
    // Absent when the value was protected elsewhere (another user or computer, another key) or was
    // changed since.
    virtual std::optional<QByteArray> unprotect(const QByteArray& sealed) = 0;
    // Why nothing protected here can be revealed at the moment, when the cause is one the user can
    // put right (a key file that others may read, say); absent when nothing stands in the way.
    virtual std::optional<QString> unavailableReason() { return std::nullopt; }
};

class DataProtectionError : public std::runtime_error {
public:
    explicit DataProtectionError(const QString& message);
};

// Text form of a protected secret as the stores keep it: a versioned marker and standard Base64 of the
// platform's protected bytes. An empty secret stays empty: there is nothing to hide in it.
// Throws DataProtectionError like DataProtection::protect.
QString protectSecret(DataProtection& protection, const QString& plain);

// The reverse of protectSecret. Text without the marker is a password stored in clear by an earlier
// version and comes back unchanged; marked text that cannot be revealed gives nothing.
std::optional<QString> revealSecret(DataProtection& protection, const QString& stored);
