#pragma once

#include "models/line/connection_unit.h"

#include <QList>
#include <QString>

// Reads the resource links a user pastes: "socks://" followed by the Base64 of
// "username:password@ip:port", one link per line.
class SocksUtil {
public:
    // The readable links of text, in order, duplicates kept. Never fails: a line that is not a
    // readable link is left out without a word. text must already be free of "\r".
    static QList<ConnectionUnit> parseValidConnections(const QString& text);
};
