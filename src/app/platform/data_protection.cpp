/*
 * Turns a secret into marked Base64 text for storage and back, leaving the encryption itself to
 * the DataProtection passed in.
 */
#include "platform/data_protection.h"

#include <QStringDecoder>

namespace {

// Tells our protected values from passwords an earlier version stored in clear; the number leaves
// room for another format without guessing.
const QString kProtectedMarker = QStringLiteral("vp-dp1:");

} // namespace

DataProtectionError::DataProtectionError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QString protectSecret(DataProtection& protection, const QString& plain) {
    if (plain.isEmpty())
        return {};
    const QByteArray sealed = protection.protect(plain.toUtf8());
    return kProtectedMarker + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> revealSecret(DataProtection& protection, const QString& stored) {
    if (!stored.startsWith(kProtectedMarker))
        return stored;
    // toLatin1 turns characters beyond Latin-1 into '?', which is not in the Base64 alphabet, so
    // strict decoding rejects damaged text instead of skipping over it.
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kProtectedMarker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const std::optional<QByteArray> plain = protection.unprotect(*decoded);
    if (!plain)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error, and ConvertInitialBom keeps
    // a leading U+FEFF as part of the secret.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(*plain);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}
