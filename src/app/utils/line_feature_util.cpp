#include "utils/line_feature_util.h"

#include <QStringView>
#include <QtAlgorithms>

#include <algorithm>

namespace {

// LineFeatureUtil::Natural, which is private to the class.
using Natural = QVarLengthArray<quint32, 4>;

// A pasted megabyte of digits would otherwise keep the schoolbook arithmetic below busy for minutes on
// the UI thread. No host address comes near this length (a host name has at most 253 characters).
constexpr qsizetype kMaxAddressLength = 1024;

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void multiplyAdd(Natural& number, quint32 factor, quint32 addend) {
    quint64 carry = addend;
    for (quint32& limb : number) {
        const quint64 product = quint64(limb) * factor + carry;
        limb = quint32(product);
        carry = product >> 32;
    }
    if (carry != 0)
        number.append(quint32(carry));
}

void add(Natural& number, const Natural& addend) {
    while (number.size() < addend.size())
        number.append(0);
    quint64 carry = 0;
    for (qsizetype i = 0; i < number.size() && (i < addend.size() || carry != 0); ++i) {
        const quint64 sum = quint64(number[i]) + (i < addend.size() ? addend[i] : 0) + carry;
        number[i] = quint32(sum);
        carry = sum >> 32;
    }
    if (carry != 0)
        number.append(quint32(carry));
}

// Only ASCII digits count: no sign, blank, prefix or other script's digits, and at least one digit.
Natural readDecimal(QStringView digits) {
    if (digits.isEmpty())
        throw LineFeatureError("Line address has an empty part");
    Natural number;
    // Nine decimal digits always fit one limb.
    for (qsizetype start = 0; start < digits.size(); start += 9) {
        const QStringView chunk = digits.mid(start, 9);
        quint32 chunkValue = 0;
        quint32 scale = 1;
        for (const QChar c : chunk) {
            if (c < u'0' || c > u'9')
                throw LineFeatureError("Line address is not made of dot-separated decimal numbers");
            chunkValue = chunkValue * 10 + quint32(c.unicode() - u'0');
            scale *= 10;
        }
        multiplyAdd(number, scale, chunkValue);
    }
    return number;
}

QString toBinary(const Natural& number, qsizetype minimumDigits) {
    qsizetype top = number.size() - 1;
    while (top >= 0 && number[top] == 0)
        --top;
    const qsizetype significant = top < 0 ? 0 : top * 32 + (32 - qCountLeadingZeroBits(number[top]));
    const qsizetype length = std::max(significant, minimumDigits);
    QString digits(length, u'0');
    QChar* out = digits.data() + length;
    for (qsizetype bit = 0; bit < significant; ++bit) {
        --out;
        if ((number[bit / 32] >> (bit % 32)) & 1u)
            *out = u'1';
    }
    return digits;
}

} // namespace

QString LineFeatureUtil::generateLineFeature(const ConnectionUnit& unit) {
    return _binaryToBase64(_ipToBinary(unit.ip) + _portToBinary(unit.port)) +
           _getOddIndexChars(unit.username + unit.password);
}

LineFeatureUtil::Natural LineFeatureUtil::_ipToDecimal(const QString& ip) {
    if (ip.size() > kMaxAddressLength)
        throw LineFeatureError("Line address is too long to be a host address");
    Natural value;
    for (const QStringView part : QStringView(ip).tokenize(u'.')) {
        multiplyAdd(value, 256, 0);
        add(value, readDecimal(part));
    }
    return value;
}

QString LineFeatureUtil::_ipToBinary(const QString& ip) {
    return toBinary(_ipToDecimal(ip), 32);
}

QString LineFeatureUtil::_portToBinary(qint64 port) {
    // The parser only reads digits, so a negative port comes from elsewhere and has no bit form
    // that the seller's API would know.
    if (port < 0)
        throw LineFeatureError("Line port is negative");
    const quint64 value = quint64(port);
    return toBinary(Natural{quint32(value), quint32(value >> 32)}, 16);
}

QString LineFeatureUtil::_binaryToBase64(const QString& bits) {
    QString text;
    text.reserve((bits.size() + 5) / 6);
    for (qsizetype start = 0; start < bits.size(); start += 6) {
        int value = 0;
        for (const QChar bit : QStringView(bits).mid(start, 6))
            value = value * 2 + (bit == u'1' ? 1 : 0);
        text.append(QLatin1Char(kBase64Alphabet[value]));
    }
    return text;
}

QString LineFeatureUtil::_getOddIndexChars(const QString& text) {
    QString picked;
    picked.reserve((text.size() + 1) / 2);
    for (qsizetype i = 0; i < text.size(); i += 2)
        picked.append(text[i]);
    return picked;
}
