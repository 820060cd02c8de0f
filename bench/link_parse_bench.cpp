// Reading pasted resource links and fingerprinting each line runs on the UI thread for every link of
// a paste. The baseline is the least any reader must do: Base64-decode the same links with Qt.

#include "models/line/connection_unit.h"
#include "utils/line_feature_util.h"
#include "utils/socks_util.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

namespace {

constexpr int kLinks = 10000;

// Loopback lines as a seller lists them: 127.0.x.y, each with its own user name and password.
QList<QByteArray> encodedLinkBodies() {
    QList<QByteArray> bodies;
    bodies.reserve(kLinks);
    for (int i = 0; i < kLinks; ++i) {
        const QString decoded =
            QStringLiteral("vp%1user:Pw%2xQ7s@127.0.%3.%4:%5")
                .arg(QString::number(100000 + i), QString::number(i * 7919 % 100000),
                     QString::number(i / 256), QString::number(i % 256), QString::number(10000 + i % 50000));
        bodies << decoded.toUtf8().toBase64();
    }
    return bodies;
}

QString pastedText(const QList<QByteArray>& bodies) {
    QStringList links;
    for (const QByteArray& body : bodies)
        links << QStringLiteral("socks://") + QString::fromLatin1(body);
    return links.join(u'\n');
}

void setPerLinkCounters(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations() * kLinks);
    state.counters["time_per_link"] = benchmark::Counter(
        kLinks, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseAndFingerprint10000Links(benchmark::State& state) {
    const QString text = pastedText(encodedLinkBodies());
    for (auto _ : state) {
        const QList<ConnectionUnit> units = SocksUtil::parseValidConnections(text);
        if (units.size() != kLinks) {
            state.SkipWithError("not every link was read");
            break;
        }
        for (const ConnectionUnit& unit : units) {
            QString feature = LineFeatureUtil::generateLineFeature(unit);
            benchmark::DoNotOptimize(feature);
        }
    }
    setPerLinkCounters(state);
}
BENCHMARK(BM_ParseAndFingerprint10000Links)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_Base64DecodeOnly10000Links(benchmark::State& state) {
    const QList<QByteArray> bodies = encodedLinkBodies();
    for (auto _ : state) {
        for (const QByteArray& body : bodies) {
            QByteArray decoded = QByteArray::fromBase64(body);
            benchmark::DoNotOptimize(decoded);
        }
    }
    setPerLinkCounters(state);
}
BENCHMARK(BM_Base64DecodeOnly10000Links)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
