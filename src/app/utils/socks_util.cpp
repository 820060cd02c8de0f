#include "utils/socks_util.h"

#include "utils/strict_utf8.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QStringView>

#include <array>
#include <optional>

namespace {

constexpr QStringView kScheme = u"socks://";

// Sextet value of each Base64 character of either RFC 4648 alphabet, -1 for anything else.
constexpr std::array<qint8, 128> kSextets = [] {
    std::array<qint8, 128> table{};
    table.fill(-1);
    for (int i = 0; i < 26; ++i) {
        table['A' + i] = qint8(i);
        table['a' + i] = qint8(26 + i);
    }
    for (int i = 0; i < 10; ++i)
        table['0' + i] = qint8(52 + i);
    table['+'] = table['-'] = 62;
    table['/'] = table['_'] = 63;
    return table;
}();

int sextetOf(QChar c) {
    return c.unicode() < kSextets.size() ? kSextets[c.unicode()] : -1;
}

// RFC 4648 Base64 with the "=" padding required; characters of the standard and the URL-safe
// alphabet may even be mixed. QByteArray::fromBase64Encoding would read an unpadded text and takes one
// alphabet at a time. Bits left over in the last character are ignored, as most decoders do.
std::optional<QByteArray> decodeBase64(QStringView text) {
    const qsizetype length = text.size();
    if (length % 4 != 0)
        return std::nullopt;
    qsizetype padding = 0;
    while (padding < 2 && padding < length && text[length - 1 - padding] == u'=')
        ++padding;
    QByteArray bytes(length / 4 * 3 - padding, Qt::Uninitialized);
    char* out = bytes.data();
    quint32 bits = 0;
    int bitCount = 0;
    for (qsizetype i = 0; i < length - padding; ++i) {
        const int sextet = sextetOf(text[i]);
        if (sextet < 0)
            return std::nullopt; // includes a third "=" or one before the end
        bits = (bits << 6) | quint32(sextet);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            *out++ = char((bits >> bitCount) & 0xFF);
        }
    }
    return bytes;
}

// The first match of an unanchored ECMAScript search, case-sensitive. PCRE2 agrees with ECMAScript
// on this pattern: without UseUnicodePropertiesOption \d is only ASCII 0-9, the negated classes take
// line terminators too, and both engines return the leftmost match found by greedy backtracking.
const QRegularExpression& linkPattern() {
    static const QRegularExpression pattern(QStringLiteral(R"(([^:]+):([^@]+)@([^:]+):(\d+))"));
    return pattern;
}

std::optional<ConnectionUnit> readLink(QStringView encoded) {
    const std::optional<QByteArray> bytes = decodeBase64(encoded);
    if (!bytes)
        return std::nullopt;
    const std::optional<QString> text = decodeStrictUtf8(*bytes);
    if (!text)
        return std::nullopt;
    const QRegularExpressionMatch match = linkPattern().match(*text);
    if (!match.hasMatch())
        return std::nullopt;
    bool portFits = false;
    const qint64 port = match.capturedView(4).toLongLong(&portFits, 10);
    if (!portFits)
        return std::nullopt;
    return ConnectionUnit(match.captured(3), port, match.captured(1), match.captured(2));
}

} // namespace

QList<PastedLink> SocksUtil::readPastedLinks(const QString& text) {
    QList<PastedLink> links;
    for (const QStringView piece : QStringView(text).tokenize(u'\n')) {
        const QStringView link = piece.trimmed();
        if (link.isEmpty())
            continue;
        PastedLink pasted{piece.toString(), std::nullopt};
        if (link.startsWith(kScheme))
            pasted.unit = readLink(link.sliced(kScheme.size()));
        links.append(std::move(pasted));
    }
    return links;
}

QList<ConnectionUnit> SocksUtil::parseValidConnections(const QString& text) {
    QList<ConnectionUnit> units;
    for (PastedLink& link : readPastedLinks(text))
        if (link.unit)
            units.append(std::move(*link.unit));
    return units;
}
