// What a latency result costs the screen: the real main window shown, 2,000 lines in 50 groups stored
// through the line service, a few groups open and the list scrolled to the middle, and then the time
// from a one-line store update (LineManageService::updateLines with one visible line's new delay) to
// the next frame drawn with it (QQuickWindow::frameSwapped). Beside it, in the same run and window, an
// unchanged frame (QQuickWindow::update() to frameSwapped), and the store update alone without waiting
// for a frame. Each repetition is one sample, so the aggregates are medians over samples; the ratio to
// the unchanged frame is printed at the end.
//
// Needs a display with OpenGL, as the client does:
//     xvfb-run -a -s "-screen 0 1920x1080x24" bench/line_update_frame_bench
// Times are wall-clock: the store writes on its own thread and the scene may render on another.

#include "binding/global_binding.h"
#include "binding/registry.h"
#include "models/line/line_group.h"
#include "pages/main/main_binding.h"
#include "pages/main/main_controller.h"
#include "platform/known_folders.h"
#include "scale_line_groups.h"
#include "services/accelerate_service.h"
#include "services/line_manage_service.h"
#include "services/user_service.h"
#include "test_platform.h"
#include "test_support.h"
#include "utils/app_config.h"
#include "utils/assets.h"
#include "utils/async.h"
#include "utils/settings/settings_store.h"

#include <QApplication>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(VelmoProxyPlugin)

namespace {

constexpr int kGroups = 50;
constexpr int kLinesPerGroup = 40;
// The groups a person has opened around the middle of the list (indices in the newest-first list).
constexpr int kOpenGroups[] = {22, 24, 25, 26, 28};
// The group whose lines take the latency results: open and in view once the list is in the middle.
constexpr int kMeasuredGroup = 25;
constexpr int kFrameTimeoutMs = 2000;

// Kinds mixed, a few lines unknown to the seller, most tested.
LineGroup makeGroup(int number) {
    return makeScaleLineGroup(number, kLinesPerGroup, [](int n, int) {
        return ScaleLineState{1 + n % 3, n % 17 == 0,
                              n % 4 ? std::optional<qint64>(20 + n * 37 % 400) : std::nullopt};
    });
}

// Counts frames: a frame counts for a change once its scene was synchronised after the change was
// made, so a frame already in flight with the old scene is not taken for the new one.
class FrameWatch {
public:
    explicit FrameWatch(QQuickWindow* window) {
        QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [this] {
                if (armed_.load())
                    synced_.store(true);
            },
            Qt::DirectConnection);
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                if (synced_.load() && !swappedAt_.load())
                    swappedAt_.store(clock_.nsecsElapsed());
            },
            Qt::DirectConnection);
        clock_.start();
    }

    qint64 now() const { return clock_.nsecsElapsed(); }
    void reset() {
        armed_.store(false);
        synced_.store(false);
        swappedAt_.store(0);
    }
    // The change is in the scene from now on.
    void arm() { armed_.store(true); }
    // Runs the event loop until a frame with the change was swapped; its time, or 0 on time-out.
    qint64 waitForFrame() {
        QElapsedTimer waited;
        waited.start();
        while (!swappedAt_.load() && waited.elapsed() < kFrameTimeoutMs)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return swappedAt_.load();
    }

private:
    QElapsedTimer clock_;
    std::atomic<bool> armed_ = false;
    std::atomic<bool> synced_ = false;
    std::atomic<qint64> swappedAt_ = 0;
};

struct Scene {
    std::unique_ptr<QQmlApplicationEngine> qml;
    QQuickWindow* window = nullptr;
    std::unique_ptr<FrameWatch> frames;
    QList<Line> measuredLines;
    int visibleRows = 0;
};

void settle(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Built once for the whole run, as the user would have it after a while.
Scene& scene() {
    static Scene* made = [] {
        auto* scene = new Scene;
        static TestPlatform platform;
        Registry& registry = Registry::global();
        GlobalBinding::dependencies(platform.pieces());
        MainBinding::dependencies();
        registry.put<LineManageService>(new LineManageService(platform.dataProtection, nullptr));
        LineManageService* lines = LineManageService::to();
        QCoro::waitFor(lines->refreshLineGroups());
        for (int number = 1; number <= kGroups; ++number)
            QCoro::waitFor(lines->saveOrUpdateLineGroup(makeGroup(number)));
        registry.put<AccelerateService>(new AccelerateService(test_support::engineAtConfiguredSocket(),
                                                              platform.dataProtection, nullptr));
        registry.put<UserService>(new UserService(nullptr));

        scene->qml = std::make_unique<QQmlApplicationEngine>();
        scene->qml->addImportPath(QStringLiteral("qrc:/qt/qml"));
        scene->qml->load(QUrl(QStringLiteral("qrc:/qt/qml/VelmoProxy/MyApp.qml")));
        scene->window = scene->qml->rootObjects().isEmpty()
                            ? nullptr
                            : qobject_cast<QQuickWindow*>(scene->qml->rootObjects().constFirst());
        if (!scene->window) {
            std::fputs("The main window was not built\n", stderr);
            std::exit(1);
        }
        scene->window->show();
        const QList<LineGroup>& groups = lines->lineGroups();
        for (int index : kOpenGroups)
            MainController::to()->toggleGroupExpanded(*groups[index].header->id);
        settle(500);
        if (QQuickItem* list =
                test_support::find(scene->window->contentItem(), QStringLiteral("lineGroupList"))) {
            QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, kMeasuredGroup),
                                      Q_ARG(int, 1 /* ListView.Center */));
        } else {
            std::fputs("The main window has no line list; the frames below show no line\n", stderr);
        }
        settle(500);
        scene->visibleRows =
            int(test_support::findAll(scene->window->contentItem(), QStringLiteral("lineRow")).size());
        scene->measuredLines = groups[kMeasuredGroup].lines.mid(0, 8);
        scene->frames = std::make_unique<FrameWatch>(scene->window);
        return scene;
    }();
    return *made;
}

std::vector<double> updateSamples;
std::vector<double> unchangedSamples;

double median(std::vector<double> samples) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

QCoro::Task<> storeDelay(Line line, FrameWatch* frames) {
    QCoro::Task<> storing = LineManageService::to()->updateLines({line});
    co_await std::move(storing);
    frames->arm();
}

// The measured lines in turn, each with a new delay. A fresh copy each time: the latency test stores the
// line objects it started with.
struct LatencyResults {
    const QList<Line>& lines;
    int turn = 0;
    qint64 delay = 20;

    Line next() {
        Line line = lines[turn++ % lines.size()];
        delay = delay % 480 + 37;
        line.delay = delay;
        return line;
    }
};

// One sample: the time from change() to the next frame that shows it, as the iteration's time and in
// samples. False, with the benchmark marked failed, when no frame came.
bool sampleFrame(benchmark::State& state, Scene& s, const std::function<void()>& change, const char* noFrame,
                 std::vector<double>& samples) {
    settle(20);
    s.frames->reset();
    const qint64 start = s.frames->now();
    change();
    const qint64 swapped = s.frames->waitForFrame();
    if (!swapped) {
        state.SkipWithError(noFrame);
        return false;
    }
    const double seconds = double(swapped - start) / 1e9;
    state.SetIterationTime(seconds);
    samples.push_back(seconds * 1e3);
    return true;
}

void BM_LineUpdateToFrame(benchmark::State& state) {
    Scene& s = scene();
    LatencyResults results{s.measuredLines};
    for (auto _ : state) {
        const Line line = results.next();
        if (!sampleFrame(
                state, s, [&] { startDetached(storeDelay(line, s.frames.get())); },
                "No frame followed the update: is the line in view?", updateSamples))
            break;
    }
    state.counters["rows_built"] = s.visibleRows;
}

void BM_UnchangedFrame(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        const auto redraw = [&] {
            s.frames->arm();
            s.window->update();
        };
        if (!sampleFrame(state, s, redraw, "No frame followed window->update()", unchangedSamples))
            break;
    }
}

// The store's part alone: the write, the read-back and the model's row changes, no frame awaited.
void BM_UpdateLinesOneOf2000(benchmark::State& state) {
    LatencyResults results{scene().measuredLines};
    for (auto _ : state)
        QCoro::waitFor(LineManageService::to()->updateLines({results.next()}));
}

void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->Repetitions(40)->ReportAggregatesOnly(true);
}

} // namespace

BENCHMARK(BM_UnchangedFrame)->Apply(configure)->UseManualTime()->Iterations(1);
BENCHMARK(BM_LineUpdateToFrame)->Apply(configure)->UseManualTime()->Iterations(1);
BENCHMARK(BM_UpdateLinesOneOf2000)->Apply(configure)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
    // The store, the settings and the data-protection key go to a throw-away home, never the user's.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/.local/share")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/.config")).toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/Documents")).toLocal8Bit());
    qputenv("QT_QUICK_CONTROLS_STYLE", "Basic");
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QCoreApplication::setOrganizationName(QStringLiteral("VelmoProxy"));
    QCoreApplication::setApplicationName(QStringLiteral("VelmoProxy Manager"));
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    const QString family = registerBundledFont();
    if (!family.isEmpty())
        QGuiApplication::setFont(QFont(family));
    // Nothing here reaches the API; a closed loopback port keeps any stray request on this machine.
    AppConfig config = AppConfig::defaults();
    config.apiBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9/api"));
    config.websiteBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:9"));
    config.engineSocket = home.filePath(QStringLiteral("engine.sock"));
    AppConfig::setCurrent(config);
    QCoro::waitFor(SettingsStore::global().open(QStringLiteral("VelmoProxy"), known_folders::documentsDir()));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double update = median(updateSamples);
    const double unchanged = median(unchangedSamples);
    std::printf("line update to frame: median %.2f ms over %zu; unchanged frame: median %.2f ms over %zu; "
                "ratio %.2f; rows built %d of %d lines\n",
                update, updateSamples.size(), unchanged, unchangedSamples.size(),
                unchanged > 0 ? update / unchanged : 0.0, scene().visibleRows, kGroups * kLinesPerGroup);
    scene().qml.reset();
    Registry::global().clear();
    return 0;
}
