// What the latency test costs beyond its probes: MainController::updateLinesDelay over 1,000 stored
// loopback lines with a probe that answers at once (so each line pays the storing of its delay and
// the reload of the groups that follows), beside the same 1,000 probes awaited alone and the same 1,000
// one-line stores made directly, in the same run. items_per_second is lines per second; the time per
// line beyond the probe is the difference of the inverses, and what the loop adds of its own is what
// remains after the stores. Times are wall-clock: the store works on its own thread.

#include "binding/registry.h"
#include "models/line/line_group.h"
#include "pages/main/main_binding.h"
#include "pages/main/main_controller.h"
#include "platform/icmp_echo.h"
#include "platform/linux/sodium_data_protection.h"
#include "services/line_manage_service.h"
#include "utils/ping_util.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <optional>

namespace {

constexpr int kLines = 1000;

// An echo that answers at once: the figures leave the network out.
class AtOnceEcho : public IcmpEcho {
public:
    QCoro::Task<std::optional<int>> echo(IcmpEchoRequest) override { co_return 3; }
};

LineGroup loopbackGroup() {
    LineGroup group(QStringLiteral("Line1"), 1700000000000);
    for (int i = 0; i < kLines; ++i)
        group.lines.append(Line(group.header, QStringLiteral("127.0.%1.%2").arg(i / 250).arg(i % 250 + 1),
                                10000 + i, QStringLiteral("vp%1user").arg(100000 + i),
                                QStringLiteral("Pw%1xQ7s").arg(i * 7919), QStringLiteral("F%1").arg(i), 1,
                                QStringLiteral("Los Angeles"), QStringLiteral("US"), 4102444800000, false,
                                false));
    return group;
}

// The registry as the main page has it, with 1,000 stored lines; made once for the whole run.
MainController* mainPage() {
    static MainController* controller = [] {
        static AtOnceEcho echo;
        static SodiumDataProtection protection;
        Registry& registry = Registry::global();
        registry.put<PingUtil>(new PingUtil(echo, nullptr));
        registry.put<LineManageService>(new LineManageService(protection, nullptr));
        QCoro::waitFor(LineManageService::to()->saveOrUpdateLineGroup(loopbackGroup()));
        MainBinding::dependencies();
        return MainController::to();
    }();
    return controller;
}

QCoro::Task<> probeEach(QList<Line> lines) {
    for (const Line& line : lines) {
        QCoro::Task<std::optional<int>> probing = PingUtil::to()->tcpPing(line.ip);
        benchmark::DoNotOptimize(co_await std::move(probing));
    }
}

void BM_LatencyTest1000Lines(benchmark::State& state) {
    MainController* controller = mainPage();
    for (auto _ : state)
        QCoro::waitFor(controller->updateLinesDelay(LineManageService::to()->uniqueLines()));
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_Probes1000Alone(benchmark::State& state) {
    mainPage();
    for (auto _ : state)
        QCoro::waitFor(probeEach(LineManageService::to()->uniqueLines()));
    state.SetItemsProcessed(state.iterations() * kLines);
}

// What the loop pays the line service per line, without the loop: storing each line's delay on its own.
QCoro::Task<> storeEach(QList<Line> lines) {
    for (Line& line : lines) {
        line.delay = 3;
        QCoro::Task<> storing = LineManageService::to()->updateLines({line});
        co_await std::move(storing);
    }
}

void BM_StoreEach1000Alone(benchmark::State& state) {
    mainPage();
    for (auto _ : state)
        QCoro::waitFor(storeEach(LineManageService::to()->uniqueLines()));
    state.SetItemsProcessed(state.iterations() * kLines);
}

void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_LatencyTest1000Lines)->Apply(configure)->Iterations(1);
BENCHMARK(BM_StoreEach1000Alone)->Apply(configure)->Iterations(1);
BENCHMARK(BM_Probes1000Alone)->Apply(configure);

int main(int argc, char** argv) {
    // The store and the data-protection key go to a throw-away home, never the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/Documents")).toLocal8Bit());
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoProxy"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoProxy Manager"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Registry::global().clear();
    return 0;
}
