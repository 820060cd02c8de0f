#pragma once

#include "models/line/connection_unit.h"

#include <QList>
#include <QString>

#include <optional>

// One line of a paste that holds more than blanks, and what it reads as.
struct PastedLink {
    // The line as it was pasted, blanks and all, without its line break.
    QString line;
    // Absent when the line is not a readable link.
    std::optional<ConnectionUnit> unit;
};

// Reads the resource links a user pastes: "socks://" followed by the Base64 of
// "username:password@ip:port", one link per line. Blanks around a line are not part of its link: a
// paste often brings an indent or a trailing space along.
class SocksUtil {
public:
    // Every line of text that is not blank, in order, each with the link it reads as. Never fails.
    static QList<PastedLink> readPastedLinks(const QString& text);
    // The readable links of text, in order, duplicates kept. Never fails: a line that is not a
    // readable link is left out.
    static QList<ConnectionUnit> parseValidConnections(const QString& text);
};
