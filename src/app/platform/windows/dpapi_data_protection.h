#pragma once

#include "platform/data_protection.h"

// Protection with the Windows data protection API under the current user's credentials; the
// protected form is the API's own blob. Never shows a prompt.
class DpapiDataProtection final : public DataProtection {
public:
    QByteArray protect(const QByteArray& plain) override;
    std::optional<QByteArray> unprotect(const QByteArray& sealed) override;
};
