// libFuzzer target for the resource-link parser and the line fingerprint; built and run by
// scripts/fuzz-link-parser. The parser must never fail and the fingerprint may only throw
// LineFeatureError; on top of that the parser is compared with a reference that emulates the
// backtracking search of an ECMAScript engine literally, and every unit must survive a round trip.

#include "models/line/connection_unit.h"
#include "utils/line_feature_util.h"
#include "utils/socks_util.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

const QString kScheme = QStringLiteral("socks://");

[[noreturn]] void finding(const char* what, const QString& detail = {}) {
    std::fprintf(stderr, "FINDING: %s %s\n", what, qUtf8Printable(detail));
    std::abort();
}

bool isColon(QChar c) {
    return c == u':';
}

bool isAt(QChar c) {
    return c == u'@';
}

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// ([^:]+):([^@]+)@([^:]+):(\d+) tried at start the way a backtracking engine does it: each greedy
// group takes its longest run first and gives back one code unit at a time until the rest matches.
std::optional<ConnectionUnit> referenceMatchAt(QStringView t, qsizetype start) {
    const qsizetype n = t.size();
    auto runEnd = [&](qsizetype from, auto stop) {
        qsizetype end = from;
        while (end < n && !stop(t[end]))
            ++end;
        return end;
    };
    for (qsizetype e1 = runEnd(start, isColon); e1 > start; --e1) {
        if (e1 >= n || t[e1] != u':')
            continue;
        const qsizetype s2 = e1 + 1;
        for (qsizetype e2 = runEnd(s2, isAt); e2 > s2; --e2) {
            if (e2 >= n || t[e2] != u'@')
                continue;
            const qsizetype s3 = e2 + 1;
            for (qsizetype e3 = runEnd(s3, isColon); e3 > s3; --e3) {
                if (e3 >= n || t[e3] != u':')
                    continue;
                const qsizetype s4 = e3 + 1;
                const qsizetype e4 = runEnd(s4, [](QChar c) { return !isAsciiDigit(c); });
                if (e4 == s4)
                    continue;
                // Nothing follows \d+, so its longest run is the match; the port must fit 64 bits.
                qint64 port = 0;
                for (const QChar digit : t.sliced(s4, e4 - s4)) {
                    const int value = digit.unicode() - u'0';
                    if (port > (std::numeric_limits<qint64>::max() - value) / 10)
                        return ConnectionUnit(QStringLiteral("<port overflow>"), -1, {}, {});
                    port = port * 10 + value;
                }
                return ConnectionUnit(t.sliced(s3, e3 - s3).toString(), port,
                                      t.sliced(start, e1 - start).toString(),
                                      t.sliced(s2, e2 - s2).toString());
            }
        }
    }
    return std::nullopt;
}

// The first start, from the left, at which the pattern matches.
std::optional<ConnectionUnit> referenceMatch(QStringView text) {
    for (qsizetype start = 0; start < text.size(); ++start) {
        if (std::optional<ConnectionUnit> unit = referenceMatchAt(text, start)) {
            if (unit->port < 0)
                return std::nullopt; // matched, but the port is beyond 64 bits: dropped
            return unit;
        }
    }
    return std::nullopt;
}

std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// What one link body should give, by other means than the parser's own: Qt's decoder on the
// standard alphabet for the Base64 step, the literal backtracking search for the pattern.
QList<ConnectionUnit> referenceReadLink(QString body) {
    if (body.size() % 4 != 0)
        return {};
    for (const QChar c : body) {
        if (c.unicode() > 0x7f)
            return {};
    }
    body.replace(u'-', u'+').replace(u'_', u'/');
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(body.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return {};
    const std::optional<QString> text = strictUtf8(decoded.decoded);
    if (!text)
        return {};
    if (std::optional<ConnectionUnit> unit = referenceMatch(*text))
        return {*unit};
    return {};
}

void fingerprint(const ConnectionUnit& unit) {
    try {
        const QString feature = LineFeatureUtil::generateLineFeature(unit);
        if (feature.size() < 8)
            finding("fingerprint shorter than 8 characters", feature);
    } catch (const LineFeatureError&) {
        // The documented failure for addresses that are not dot-separated numbers.
    }
}

QList<ConnectionUnit> parseAndFingerprint(const QString& text) {
    const QList<ConnectionUnit> units = SocksUtil::parseValidConnections(text);
    for (const ConnectionUnit& unit : units)
        fingerprint(unit);
    return units;
}

QString describe(const QList<ConnectionUnit>& units) {
    QString text;
    for (const ConnectionUnit& unit : units)
        text += u'[' + unit.username + u'|' + unit.password + u'|' + unit.ip + u'|' +
                QString::number(unit.port) + u']';
    return text;
}

void compareWithReference(const QString& body) {
    const QList<ConnectionUnit> actual = parseAndFingerprint(kScheme + body);
    const QList<ConnectionUnit> expected = referenceReadLink(body);
    if (actual != expected)
        finding("parser and reference differ",
                describe(actual) + QStringLiteral(" vs ") + describe(expected));
}

// A unit written back as a link must read as the same unit, and must be something the pattern
// can produce at all.
void checkRoundTrip(const ConnectionUnit& unit) {
    if (unit.username.isEmpty() || unit.username.contains(u':') || unit.password.isEmpty() ||
        unit.password.contains(u'@') || unit.ip.isEmpty() || unit.ip.contains(u':') || unit.port < 0)
        finding("unit the pattern cannot produce", describe({unit}));
    const QString decoded =
        unit.username + u':' + unit.password + u'@' + unit.ip + u':' + QString::number(unit.port);
    const QList<ConnectionUnit> again =
        SocksUtil::parseValidConnections(kScheme + QString::fromLatin1(decoded.toUtf8().toBase64()));
    if (again != QList<ConnectionUnit>{unit})
        finding("round trip changed the unit", describe({unit}) + QStringLiteral(" -> ") + describe(again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    // As a paste: whatever comes out must be consistent.
    const QString paste = QString::fromUtf8(bytes);
    const QList<ConnectionUnit> units = parseAndFingerprint(paste);
    qsizetype links = 0;
    for (const QStringView piece : QStringView(paste).tokenize(u'\n'))
        links += piece.startsWith(kScheme) ? 1 : 0;
    if (units.size() > links)
        finding("more units than links", describe(units));
    for (const ConnectionUnit& unit : units)
        checkRoundTrip(unit);

    // As the Base64 text of one link, so the strict decoder meets arbitrary characters.
    const QString body = QString::fromLatin1(bytes);
    if (!body.contains(u'\n'))
        compareWithReference(body);

    // As the decoded text of one link, so the pattern meets arbitrary text.
    compareWithReference(QString::fromLatin1(bytes.toBase64()));
    return 0;
}
