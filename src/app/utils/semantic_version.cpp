/*
 * Reads version texts into comparable parts and puts two of them in order. parse matches the whole
 * text against one pattern and keeps three core numbers plus the pre-release identifiers as
 * strings; compareSemanticVersions then goes through the core first and the identifiers second,
 * stopping at the first difference. Numbers stay digit strings throughout, so a long one cannot
 * overflow, but compareNumbers depends on leading zeros having been stripped.
 */
#include "utils/semantic_version.h"

#include <QRegularExpression>

namespace {

const QRegularExpression& versionForm() {
    // Anchored as a whole: "$" alone would also accept a trailing newline.
    static const QRegularExpression form(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]+(?:\\.[0-9]+)*)"
                                                           "(?:-([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?"
                                                           "(?:\\+[0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*)?")));
    return form;
}

// An empty string would count as numeric, but the pattern gives every identifier at least one
// character.
bool isNumeric(const QString& identifier) {
    for (const QChar c : identifier)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    return true;
}

// Stops short of the last digit, so "007" becomes "7" and "000" becomes "0", not an empty string.
QString withoutLeadingZeros(const QString& digits) {
    qsizetype first = 0;
    while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
        ++first;
    return digits.mid(first);
}

// Both without leading zeros: the longer is the larger, and equal lengths compare digit by digit.
int compareNumbers(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return QString::compare(a, b, Qt::CaseSensitive);
}

int compareIdentifiers(const QString& a, const QString& b) {
    const bool aNumeric = isNumeric(a);
    const bool bNumeric = isNumeric(b);
    if (aNumeric && bNumeric)
        return compareNumbers(withoutLeadingZeros(a), withoutLeadingZeros(b));
    // A purely numeric identifier ranks below one with a letter or hyphen: 1.0.0-1 comes before
    // 1.0.0-alpha.
    if (aNumeric != bNumeric)
        return aNumeric ? -1 : 1;
    // ASCII only, so UTF-16 code units are the character codes.
    return QString::compare(a, b, Qt::CaseSensitive);
}

int sign(int value) {
    return (value > 0) - (value < 0);
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(const QString& text) {
    const QRegularExpressionMatch match = versionForm().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    SemanticVersion version;
    const QStringList numbers = match.captured(1).split(QLatin1Char('.'));
    for (qsizetype i = 0; i < qsizetype(version.core.size()); ++i)
        version.core[i] = i < numbers.size() ? withoutLeadingZeros(numbers.at(i)) : QStringLiteral("0");
    if (match.hasCaptured(2))
        version.preRelease = match.captured(2).split(QLatin1Char('.'));
    return version;
}

int compareSemanticVersions(const SemanticVersion& a, const SemanticVersion& b) {
    for (size_t i = 0; i < a.core.size(); ++i)
        if (const int order = compareNumbers(a.core[i], b.core[i]))
            return sign(order);
    // With equal cores the release wins: 1.0.0 is above 1.0.0-rc.
    if (a.preRelease.isEmpty() != b.preRelease.isEmpty())
        return a.preRelease.isEmpty() ? 1 : -1;
    const qsizetype shared = std::min(a.preRelease.size(), b.preRelease.size());
    for (qsizetype i = 0; i < shared; ++i)
        if (const int order = compareIdentifiers(a.preRelease.at(i), b.preRelease.at(i)))
            return sign(order);
    return 0;
}
