/*
 * Builds the sample data that the demo server answers with. sampleLines turns a fixed table into
 * DemoLine values, and the other functions take those lines or a plain string and return link text
 * or the JSON for an envelope's data, keeping no state between calls. The unknown lines go into
 * the links but are left out of the list answer, so a client can be shown a line the seller does
 * not recognise.
 */
#include "demo_catalog.h"

#include <QJsonArray>
#include <QSet>

namespace demo_catalog {
namespace {

constexpr qint64 kDayMs = 24LL * 60 * 60 * 1000;

// Plain pointers and numbers, so that the table can be constexpr; sampleLines makes the Qt strings
// from it and turns daysLeft into a point in time.
struct SampleSeed {
    const char* ip;
    int port;
    const char* username;
    const char* password;
    const char* feature;
    bool known;
    int ipKind;
    const char* address;
    const char* locationCode;
    int daysLeft; // negative: expired that many days ago
};

// Loopback addresses only: the demo must never send anyone's traffic anywhere real.
constexpr SampleSeed kSamples[] = {
    {"127.0.0.21", 10801, "vp_us_la01", "Qm7tR2xw", "fwAAFSoxv_sl0Q7Rx", true, 1, "United States Los Angeles",
     "US", 30},
    {"127.0.0.22", 10802, "vp_us_ny02", "Hx4pL9za", "fwAAFioyv_sn0H4Lz", true, 2, "United States New York",
     "US", 90},
    {"127.0.0.23", 10803, "vp_gb_lon03", "Tz8kW3qe", "fwAAFyozv_bln3zk3e", true, 1, "United Kingdom London",
     "GB", -3},
    {"127.0.0.24", 10804, "vp_jp_tyo04", "Bn6sD1vy", "fwAAGCo0v_pto4ns1y", true, 3, "Japan Tokyo", "JP", 7},
    {"127.0.0.25", 10805, "vp_de_fra05", "Kc2mF8ru", "fwAAGSo1v_efa5cm8u", true, 2, "Germany Frankfurt", "DE",
     -40},
    {"127.0.0.26", 10806, "vp_sg_sin06", "Wd5nJ7hp", "fwAAGio2v_gsn6dn7p", true, 3, "Singapore Singapore",
     "SG", 180},
    // Sold by someone else, or long deleted: the seller does not know these fingerprints.
    {"127.0.0.27", 10807, "vp_ca_tor07", "Ry3gV6tb", "fwAAGyo3v_atr7yg6b", false, 0, "", "", 0},
    {"127.0.0.28", 10808, "vp_au_syd08", "Lf9cX4km", "fwAAHCo4v_usd8fc4m", false, 0, "", "", 0},
};

} // namespace

QList<DemoLine> sampleLines(qint64 nowMs) {
    QList<DemoLine> lines;
    for (const SampleSeed& seed : kSamples) {
        DemoLine line;
        line.unit = DemoLogin{QString::fromLatin1(seed.ip), seed.port, QString::fromLatin1(seed.username),
                              QString::fromLatin1(seed.password)};
        line.feature = QString::fromLatin1(seed.feature);
        line.knownToSeller = seed.known;
        line.ipKind = seed.ipKind;
        line.address = QString::fromLatin1(seed.address);
        line.locationCode = QString::fromLatin1(seed.locationCode);
        // kDayMs is 64-bit and makes the product 64-bit too: 30 days are 2,592,000,000 ms, more
        // than a 32-bit int holds. With daysLeft -3 the line ended 259,200,000 ms before nowMs. An
        // unknown line gets 0.
        line.endTime = seed.known ? nowMs + seed.daysLeft * kDayMs : 0;
        lines.append(line);
    }
    return lines;
}

// The port is a number, so a second arg() call fills it into the remaining %4. toBase64() uses the
// standard alphabet with = padding, so the link can contain + and / as well.
QString resourceLink(const DemoLogin& unit) {
    const QString plain =
        QStringLiteral("%1:%2@%3:%4").arg(unit.username, unit.password, unit.ip).arg(unit.port);
    return QStringLiteral("socks://") + QString::fromLatin1(plain.toUtf8().toBase64());
}

QString sampleLinksText(const QList<DemoLine>& lines) {
    QString text;
    for (const DemoLine& line : lines)
        text += resourceLink(line.unit) + QLatin1Char('\n');
    return text;
}

// The outer loop runs over the request, which gives the answer its order. For features A, X, A,
// where only A is known, the result has one entry for A; X is left out without an error. Expired
// lines are still listed, with their past endTime.
QJsonObject ipListData(const QList<DemoLine>& lines, const QStringList& features) {
    QJsonArray dataList;
    QSet<QString> listed;
    for (const QString& feature : features) {
        if (listed.contains(feature))
            continue;
        for (const DemoLine& line : lines) {
            if (!line.knownToSeller || line.feature != feature)
                continue;
            // endTime is sent as decimal text, while ipKind stays a number.
            dataList.append(QJsonObject{
                {QStringLiteral("feature"), line.feature},
                {QStringLiteral("ipKind"), line.ipKind},
                {QStringLiteral("address"), line.address},
                {QStringLiteral("locationCode"), line.locationCode},
                {QStringLiteral("endTime"), QString::number(line.endTime)},
            });
            listed.insert(feature);
            break;
        }
    }
    return QJsonObject{{QStringLiteral("dataList"), dataList}};
}

// Only the address depends on the caller; region and isMainland are fixed.
QJsonObject exitIpData(const QString& callerAddress) {
    return QJsonObject{
        {QStringLiteral("ipAddress"), callerAddress},
        {QStringLiteral("region"), QStringLiteral("United States Los Angeles")},
        {QStringLiteral("isMainland"), false},
    };
}

// The match is exact: windows in lower case gives nullopt, which the server turns into a refused
// request.
std::optional<QJsonObject> versionRecord(const QString& channel) {
    // Each channel's own build: a Linux client must never be offered the Windows installer.
    QString address;
    int id = 0;
    if (channel == QLatin1String("Windows")) {
        address = QStringLiteral("https://www.velmoproxy.example/download/VelmoProxy-1.1.0-setup.exe");
        id = 12;
    } else if (channel == QLatin1String("Linux")) {
        address = QStringLiteral("https://www.velmoproxy.example/download/velmoproxy_1.1.0_amd64.deb");
        id = 13;
    } else {
        return std::nullopt;
    }
    // QJsonObject sorts its keys; the client reads them by name.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("version"), QStringLiteral("1.1.0")},
        {QStringLiteral("address"), address},
        {QStringLiteral("content"), QStringLiteral("1. Faster latency test for large groups\n"
                                                   "2. Reconnects more reliably after the computer wakes up\n"
                                                   "3. Minor fixes")},
        {QStringLiteral("type"), channel},
        {QStringLiteral("channelId"), channel},
        {QStringLiteral("status"), 1},
        {QStringLiteral("createTime"), QStringLiteral("2025-06-02 10:00:00")},
        {QStringLiteral("updateTime"), QStringLiteral("2025-06-02 10:00:00")},
        {QStringLiteral("forceUpdate"), 0},
        {QStringLiteral("appType"), 1},
        {QStringLiteral("operator"), QStringLiteral("release")},
    };
}

} // namespace demo_catalog
