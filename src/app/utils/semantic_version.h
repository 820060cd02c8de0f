#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

// A version read by the precedence rules of Semantic Versioning 2.0.0, as the update check uses them:
// numbers and dots, an optional "-" pre-release part and an optional "+" build part.
struct SemanticVersion {
    // Major, minor and patch as decimal digits without leading zeros (a missing one is "0"), so that
    // numbers of any length compare correctly.
    std::array<QString, 3> core;
    // Dot-separated identifiers; empty for a release.
    QStringList preRelease;

    // Absent when `text` is not of that form. Numbers after the third and the build part are dropped:
    // they take no part in precedence.
    static std::optional<SemanticVersion> parse(const QString& text);
};

// Below zero, zero or above zero as `a` has lower, equal or higher precedence than `b`. When one list
// of pre-release identifiers is a prefix of the other, the two count as equal.
int compareSemanticVersions(const SemanticVersion& a, const SemanticVersion& b);
