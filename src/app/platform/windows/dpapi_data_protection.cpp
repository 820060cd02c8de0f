/*
 * Seals and opens byte strings through the Windows data protection API. Both directions lend the
 * caller's bytes to the API as a blob, let it allocate the result, and copy that into a QByteArray
 * before the allocation is released. A failure throws from protect() but is an empty optional from
 * unprotect().
 */
#include "platform/windows/dpapi_data_protection.h"

#include <windows.h>

#include <wincrypt.h>

namespace {

// The blob borrows the bytes without copying, so `bytes` must outlive it unchanged.
DATA_BLOB blobOf(const QByteArray& bytes) {
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.constData()));
    return blob;
}

// Frees what the API allocated for a result, wiping it first when it held a secret.
class ApiBuffer {
public:
    ApiBuffer() = default;
    ApiBuffer(const ApiBuffer&) = delete;
    ApiBuffer& operator=(const ApiBuffer&) = delete;
    ~ApiBuffer() {
        if (!blob.pbData)
            return;
        if (wipe)
            SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    QByteArray bytes() const {
        return QByteArray(reinterpret_cast<const char*>(blob.pbData), qsizetype(blob.cbData));
    }

    DATA_BLOB blob{0, nullptr};
    bool wipe = false;
};

} // namespace

QByteArray DpapiDataProtection::protect(const QByteArray& plain) {
    // cbData is a 32-bit DWORD; a larger size would be cut short by the cast in blobOf().
    if (plain.size() > qsizetype(MAXDWORD))
        throw DataProtectionError(QStringLiteral("The secret is too large to protect"));
    DATA_BLOB input = blobOf(plain);
    ApiBuffer output;
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output.blob))
        throw DataProtectionError(
            QStringLiteral("Windows data protection failed with error %1").arg(qulonglong(GetLastError())));
    return output.bytes();
}

std::optional<QByteArray> DpapiDataProtection::unprotect(const QByteArray& sealed) {
    if (sealed.isEmpty() || sealed.size() > qsizetype(MAXDWORD))
        return std::nullopt;
    DATA_BLOB input = blobOf(sealed);
    ApiBuffer output;
    // Set before the call, so the plain text is wiped once bytes() has copied it.
    output.wipe = true;
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output.blob))
        return std::nullopt;
    return output.bytes();
}
