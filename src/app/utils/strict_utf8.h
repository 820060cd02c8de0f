#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Strict UTF-8: malformed, overlong, surrogate and out-of-range sequences fail instead of being
// replaced, so damaged input is never passed off as text. A leading byte order mark is kept as
// U+FEFF like any other character.
std::optional<QString> decodeStrictUtf8(const QByteArray& bytes);
