#pragma once

#include "models/line/connection_unit.h"

#include <QString>
#include <QVarLengthArray>
#include <QtGlobal>

#include <stdexcept>

// The fingerprint cannot be made: the address is not dot-separated decimal numbers, or the port is
// negative. The message never quotes the address, which may have taken in part of a password.
class LineFeatureError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The fingerprint ("feature") of a line: its identity towards the seller's API and in the store, so
// the bit layout below must stay exactly as it is.
class LineFeatureUtil {
public:
    // The Base64 digits of the address bits followed by the port bits, then every other UTF-16 code
    // unit of username + password. Throws LineFeatureError (see there).
    static QString generateLineFeature(const ConnectionUnit& unit);

private:
    // A natural number of any size as little-endian base-2^32 limbs: five or more address parts, or
    // one large part, do not fit 64 bits.
    using Natural = QVarLengthArray<quint32, 4>;

    // Each "."-separated part, read as a decimal integer, is one base-256 digit, most significant
    // first; parts above 255 carry into the next one, so 1.2.3.256 is 1.2.4.0.
    static Natural _ipToDecimal(const QString& ip);
    // Base 2, left-padded with "0" to at least 32 digits, never cut.
    static QString _ipToBinary(const QString& ip);
    // Base 2, left-padded with "0" to at least 16 digits, never cut.
    static QString _portToBinary(qint64 port);
    // Six bits per character of the standard Base64 alphabet; a shorter last chunk is read with its own
    // length and nothing is padded.
    static QString _binaryToBase64(const QString& bits);
    // The code units at positions 0, 2, 4, ...
    static QString _getOddIndexChars(const QString& text);
};
