// What the client costs while nothing on its screen moves: the CPU time of the whole process (every
// thread, the scene graph's included) and the frames it drew over 10 s, for the real main window in
// three states, each against a bare Qt Quick window measured in the same run:
//   - disconnected with no group (what a new user first sees), against a bare window;
//   - a group of lines shown, against a bare window;
//   - connected, whose connect button shows an animated picture by design (and a duration that counts
//     every second), against a bare window showing the same animated picture.
// Each probe is a fresh child process (this program with --probe NAME and a fresh HOME), so one
// probe's leftovers cannot cost the next anything. The figure per probe is the median of the runs; the
// ratio is the client's median over the baseline's, and the difference in points of one core.
//
// Needs a display with OpenGL, as the client does:
//     xvfb-run -a -s "-screen 0 1920x1080x24" bench/idle_cpu_bench [runs, default 3]
// It finds the artwork and the font beside itself, as the client does.

#include "main_window_fixture.h"
#include "services/accelerate_service.h"
#include "utils/assets.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

Q_IMPORT_QML_PLUGIN(VelmoProxyPlugin)

namespace {

constexpr int kSettleMs = 3000;
constexpr int kMeasureMs = 10000;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The event loop as the client runs it: asleep until something happens. (processEvents with a time
// limit would poll, and measure its own polling.)
void runEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Lets the window settle, then prints "<percent of one core> <frames>" for the next 10 s.
int measure(QQuickWindow* window) {
    int frames = 0;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
    runEvents(kSettleMs);
    frames = 0;
    const double cpuBefore = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    runEvents(kMeasureMs);
    const double percent = 100.0 * (cpuSeconds() - cpuBefore) / (double(clock.nsecsElapsed()) / 1e9);
    std::printf("%.3f %d\n", percent, frames);
    std::fflush(stdout);
    return 0;
}

// A bare window of the client's size, optionally showing the connect button's connected picture where
// the client shows it.
int bareProbe(bool withAnimatedPicture) {
    QQmlApplicationEngine engine;
    const QString picture = withAnimatedPicture ? assetUrl(QStringLiteral("images/main_connected_status_ball_connected.webp")).toString()
                                                : QString();
    engine.loadData(QStringLiteral(R"(
        import QtQuick
        Window {
            width: 1280; height: 900; visible: true; color: "#010102"
            AnimatedImage { x: 548; y: 158; width: 110; height: 110; source: "%1"; visible: source != "" }
        }
    )").arg(picture).toUtf8());
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
    if (!window)
        return 2;
    return measure(window);
}

int clientProbe(const std::string& state) {
    MainWindowFixture::prepareProcess();
    MainWindowFixture fixture;
    QString failure;
    if (!fixture.start(&failure)) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 2;
    }
    if (state != "no_group")
        fixture.storeSampleGroup();
    if (state == "connected") {
        AccelerateService::to()->toggleConnection(fixture.storedLine(0));
        if (!QTest::qWaitFor([] { return AccelerateService::to()->connectState() == AccelerateService::ConnectState::connected; },
                             20000)) {
            std::fputs("the client did not connect\n", stderr);
            return 2;
        }
    }
    const int result = measure(fixture.window());
    fixture.stop();
    return result;
}

struct Sample {
    double percent = 0;
    int frames = 0;
};

bool runProbe(const char* self, const char* probe, Sample* sample) {
    char home[] = "/tmp/velmo-idle-home-XXXXXX";
    if (!mkdtemp(home))
        return false;
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        setenv("HOME", home, 1);
        execl(self, self, "--probe", probe, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(home);
    return std::sscanf(output.c_str(), "%lf %d", &sample->percent, &sample->frames) == 2;
}

template <typename T>
T median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Figure {
    double percent = 0;
    double frames = 0;
};

// Runs every probe `runs` times, one of each in turn, so that the load of other work on the machine,
// which drifts over a run, weighs on all of them alike; the figure per probe is the median of its runs.
std::vector<Figure> mediansOf(const char* self, const std::vector<const char*>& probes, int runs) {
    std::vector<std::vector<double>> percents(probes.size());
    std::vector<std::vector<double>> frames(probes.size());
    for (int run = 0; run < runs; ++run) {
        for (std::size_t i = 0; i < probes.size(); ++i) {
            Sample sample;
            if (!runProbe(self, probes[i], &sample)) {
                std::fprintf(stderr, "the probe %s gave no figure\n", probes[i]);
                std::exit(1);
            }
            percents[i].push_back(sample.percent);
            frames[i].push_back(sample.frames);
        }
    }
    std::vector<Figure> figures;
    for (std::size_t i = 0; i < probes.size(); ++i)
        figures.push_back({median(percents[i]), median(frames[i])});
    return figures;
}

void report(const char* name, const Figure& client, const Figure& baseline, const char* baselineName) {
    // A bare window costs next to nothing, so a ratio over it says little on its own: the difference
    // in points of one core is printed beside it.
    std::printf("%-24s %7.2f %% of a core, %5.0f frames in 10 s | %-22s %7.2f %%, %5.0f frames | "
                "ratio %6.2fx, +%.2f points\n",
                name, client.percent, client.frames, baselineName, baseline.percent, baseline.frames,
                baseline.percent > 0 ? client.percent / baseline.percent : 0.0, client.percent - baseline.percent);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0) {
        QApplication app(argc, argv);
        const std::string probe = argv[2];
        if (probe == "bare")
            return bareProbe(false);
        if (probe == "bare_animated")
            return bareProbe(true);
        return clientProbe(probe);
    }
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::vector<Figure> figures =
        mediansOf(argv[0], {"bare", "bare_animated", "no_group", "group", "connected"}, runs);
    const Figure& bare = figures[0];
    const Figure& bareAnimated = figures[1];
    const Figure& noGroup = figures[2];
    const Figure& group = figures[3];
    const Figure& connected = figures[4];
    std::printf("Idle CPU over 10 s, median of %d runs each:\n", runs);
    report("disconnected, no group", noGroup, bare, "bare window");
    report("group shown", group, bare, "bare window");
    report("connected", connected, bareAnimated, "bare animated picture");
    return 0;
}
