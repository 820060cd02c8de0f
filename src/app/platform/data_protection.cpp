#include "platform/data_protection.h"

#include <QStringDecoder>

#include <atomic>

#ifdef Q_OS_WIN
#include "platform/windows/dpapi_data_protection.h"
#else
#include "platform/linux/sodium_data_protection.h"
#endif

namespace {

std::atomic<DataProtection*> replacementForTesting = nullptr;

// Tells our protected values from passwords an earlier version stored in clear; the number leaves
// room for another format without guessing.
const QString kProtectedMarker = QStringLiteral("vp-dp1:");

} // namespace

DataProtection& DataProtection::platform() {
    if (DataProtection* replacement = replacementForTesting.load())
        return *replacement;
#ifdef Q_OS_WIN
    static DpapiDataProtection instance;
#else
    static SodiumDataProtection instance;
#endif
    return instance;
}

void DataProtection::setPlatformForTesting(DataProtection* replacement) {
    replacementForTesting.store(replacement);
}

DataProtectionError::DataProtectionError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QString protectSecret(const QString& plain) {
    if (plain.isEmpty())
        return {};
    const QByteArray sealed = DataProtection::platform().protect(plain.toUtf8());
    return kProtectedMarker + QString::fromLatin1(sealed.toBase64());
}

std::optional<QString> revealSecret(const QString& stored) {
    if (!stored.startsWith(kProtectedMarker))
        return stored;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kProtectedMarker.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const std::optional<QByteArray> plain = DataProtection::platform().unprotect(*decoded);
    if (!plain)
        return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = utf8.decode(*plain);
    if (utf8.hasError())
        return std::nullopt;
    return text;
}
