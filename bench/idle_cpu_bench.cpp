// What the client costs while nothing on its screen moves, as a user runs it: the real client executable
// (build/src/app/velmoproxy) started as its own process in a throwaway home whose settings already hold
// the accepted privacy agreement, beside the demo API and a stand-in engine as processes of their own.
// The figure is the CPU time (utime + stime of every thread, from /proc/PID/stat) over a quiet span
// after the window settled, in percent of one core, for:
//   - 1, 200 and 2,000 lines in the one group of the store, the group opened by a click on its header
//     (the client keeps no group open across starts), against a bare Qt Quick window process;
//   - connected (the client resumes the connection its settings record, as the stand-in engine says the
//     tunnel runs), the group open, against a bare window showing the same animated picture;
//   - connected with the window hidden in the tray by its close button (the benchmark hosts the
//     notification area), against the bare window.
// Each probe is a fresh set of processes; the probes take turns, so drifting load on the machine weighs
// on all alike. Printed: the median of the runs per probe, the ratio to its baseline and the difference
// in points of one core. Nothing is asserted.
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/idle_cpu_bench [RUNS=3] [SECONDS=15]
//
// VELMO_BENCH_PICTURES=FOLDER saves what each probe's window showed when its measurement began (PPM).

#include "client_session.h"
#include "client_window.h"
#include "x_display.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace client_session;
using namespace std::chrono_literals;

namespace {

std::chrono::milliseconds measureSpan = 15s;
constexpr auto kSettle = 4s;

double percentOfCoreOver(pid_t pid, std::chrono::milliseconds span) {
    const double before = cpuSeconds(pid);
    const Clock::time_point start = Clock::now();
    sleepFor(span);
    const double after = cpuSeconds(pid);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (before < 0 || after < 0)
        throw BenchFailure("the measured process ended while it was measured");
    return 100.0 * (after - before) / seconds;
}

double bareProbe(XDisplay& display, bool animated) {
    BareWindowSession bare(animated ? connectedPicturePath() : std::string());
    bare.start();
    const ScreenWindow window = client_window::awaitMainWindow(display, bare.process(), "the bare window");
    sleepFor(kSettle);
    client_window::savePicture(display, window, animated ? "bare_animated" : "bare");
    return percentOfCoreOver(bare.pid(), measureSpan);
}

enum class Connection { none, shown, hidden };

double clientProbe(XDisplay& display, int lines, Connection connection) {
    ClientSession session({lines, connection != Connection::none, {}});
    session.startClient();
    const ScreenWindow window = client_window::awaitMainWindow(display, session.client(), "the client");
    // The start-up completes behind the first frame (the engine, the exit address, the version check).
    sleepFor(3s);
    client_window::toggleFirstGroup(display, window);
    sleepFor(kSettle);
    const std::string name =
        "client_" + std::to_string(lines) + (connection == Connection::none ? "" : "_connected");
    client_window::savePicture(display, window, name);
    if (connection == Connection::hidden) {
        display.click(window.x + client_window::kCloseButtonX, window.y + client_window::kCloseButtonY);
        if (!waitFor([&] { return !display.windowOf(session.clientPid(), 1000, 700); }, 10s))
            throw BenchFailure("the client's window did not hide in the tray");
        sleepFor(kSettle);
    }
    return percentOfCoreOver(session.clientPid(), measureSpan);
}

struct Probe {
    std::string name;
    std::function<double(XDisplay&)> run;
    std::vector<double> percents;
};

} // namespace

int main(int argc, char* argv[]) try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (argc > 2)
        measureSpan = std::chrono::seconds(std::max(1, std::atoi(argv[2])));
    XDisplay display;
    display.hostSystemTray();

    std::vector<Probe> probes;
    probes.push_back({"bare window", [](XDisplay& d) { return bareProbe(d, false); }, {}});
    probes.push_back({"bare animated picture", [](XDisplay& d) { return bareProbe(d, true); }, {}});
    for (const int lines : {1, 200, 2000})
        probes.push_back({std::to_string(lines) + (lines == 1 ? " line, group open" : " lines, group open"),
                          [lines](XDisplay& d) { return clientProbe(d, lines, Connection::none); },
                          {}});
    probes.push_back(
        {"connected, 1 line", [](XDisplay& d) { return clientProbe(d, 1, Connection::shown); }, {}});
    probes.push_back(
        {"connected, in the tray", [](XDisplay& d) { return clientProbe(d, 1, Connection::hidden); }, {}});

    for (int run = 0; run < runs; ++run)
        for (Probe& probe : probes) {
            probe.percents.push_back(probe.run(display));
            std::fprintf(stderr, "run %d, %s: %.2f %%\n", run + 1, probe.name.c_str(), probe.percents.back());
        }

    const auto figure = [&](std::size_t i) { return median(probes[i].percents); };
    std::printf("Idle CPU of the real client process over %lld s, %% of one core, median of %d runs:\n",
                static_cast<long long>(measureSpan.count() / 1000), runs);
    for (std::size_t i = 2; i < probes.size(); ++i) {
        const std::size_t baseline = probes[i].name.rfind("connected, 1", 0) == 0 ? 1 : 0;
        const double client = figure(i);
        const double bare = figure(baseline);
        // Below one clock tick over the span a bare window reads as 0: the ratio then says nothing, the
        // difference in points of one core still does.
        const std::string ratio =
            bare > 0 ? std::to_string(client / bare).substr(0, 6) + "x" : "n/a (bare 0)";
        std::printf("  %-26s %7.2f %% | %-22s %5.2f %% | ratio %s, %+.2f points\n", probes[i].name.c_str(),
                    client, probes[baseline].name.c_str(), bare, ratio.c_str(), client - bare);
    }
    return 0;
} catch (const std::exception& failure) {
    std::fprintf(stderr, "idle_cpu_bench: %s\n", failure.what());
    return 1;
}
