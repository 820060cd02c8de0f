#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Where one sold SOCKS5 line listens and how to log in to it.
struct DemoLogin {
    QString ip;
    qint64 port = 0;
    QString username;
    QString password;
};

// The seller's side of the demo: the lines it sold (and two it never heard of), what it says about
// them, its exit-IP answer and its version record.
struct DemoLine {
    DemoLogin unit;
    // The fingerprint the seller keeps for `unit`, as written down when the line was sold; a unit test
    // holds the client's own computation against it.
    QString feature;
    bool knownToSeller = true;
    int ipKind = 0;
    QString address;
    QString locationCode;
    qint64 endTime = 0; // milliseconds since 1970-01-01 UTC
};

namespace demo_catalog {

// Expiry times are relative to `nowMs`, so the demo always has lines that still run and lines that
// have expired.
QList<DemoLine> sampleLines(qint64 nowMs);

// "socks://" + Base64 of "user:pass@ip:port", as the seller hands a line over.
QString resourceLink(const DemoLogin& unit);
// One link per line, every sample line (known or not), ending with a newline.
QString sampleLinksText(const QList<DemoLine>& lines);

// The data of "/ip/list": one entry per known fingerprint asked for, in the order asked, once each.
QJsonObject ipListData(const QList<DemoLine>& lines, const QStringList& features);
QJsonObject exitIpData(const QString& callerAddress);
// The newest published client of a channel ("Windows", "Linux"); absent for a channel the seller does
// not publish.
std::optional<QJsonObject> versionRecord(const QString& channel);

} // namespace demo_catalog
