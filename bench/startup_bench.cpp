// Start-up as a user sees it: the time from starting the real client executable (build/src/app/velmoproxy,
// its own process in a throwaway home whose settings hold the accepted privacy agreement and whose store
// holds one group of one line, the demo API and a stand-in engine running as processes of their own) to
// its first frame, and its peak memory (VmHWM) at that frame and once settled 5 s later; against a
// minimal Qt Quick window process of the client's size, measured the same way in the same run.
//
// The first frame is seen from outside: both run with QT_LOGGING_RULES enabling the categories
// qt.scenegraph.time.renderloop and qt.scenegraph.renderloop, so Qt's scene graph writes a "... rendered
// in N ms" line for every frame, after "skipping render" when it drew nothing (the window not exposed
// yet); the first such line without it marks the first frame drawn and swapped. The client's message
// handler puts these lines in its log file ($XDG_STATE_HOME/VelmoProxy/velmoproxy.log), the bare window
// on its standard error (a file); both files are polled every 2 ms. The starts take turns; printed are
// the medians of the runs and the client's ratios to the baseline. Nothing is asserted.
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/startup_bench [RUNS=5]

#include "client_session.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace client_session;
using namespace std::chrono_literals;

namespace {

// The frame timings, and the render loop's account of a frame it skipped (a window not yet exposed is
// "rendered" with nothing drawn).
const std::string kFrameLogRule =
    "QT_LOGGING_RULES=qt.scenegraph.time.renderloop=true;qt.scenegraph.renderloop=true";

// Whether the records hold a frame that was drawn and swapped.
bool holdsFrameRecord(const std::string& path) {
    std::ifstream file(path);
    bool skipped = false;
    for (std::string line; std::getline(file, line);) {
        if (line.find("skipping render") != std::string::npos)
            skipped = true;
        else if (line.find("rendered in") != std::string::npos) {
            if (!skipped)
                return true;
            skipped = false;
        }
    }
    return false;
}

struct Start {
    double firstFrameMs = 0;
    double peakAtFrameMiB = 0;
    double peakSettledMiB = 0;
};

Start measure(Child& process, Clock::time_point startedAt, const std::string& frameRecords,
              const char* what) {
    if (!waitFor([&] { return holdsFrameRecord(frameRecords) || !process.isRunning(); }, 60s, 2ms) ||
        !process.isRunning())
        throw BenchFailure(std::string(what) + " reported no frame; see " + frameRecords);
    Start start;
    start.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - startedAt).count();
    start.peakAtFrameMiB = double(statusKiB(process.pid(), "VmHWM")) / 1024.0;
    sleepFor(5s);
    start.peakSettledMiB = double(statusKiB(process.pid(), "VmHWM")) / 1024.0;
    if (start.peakSettledMiB <= 0)
        throw BenchFailure(std::string(what) + " ended after its first frame");
    return start;
}

Start bareStart() {
    BareWindowSession bare({}, {kFrameLogRule});
    bare.start();
    return measure(bare.process(), bare.startedAt(), bare.stderrPath(), "the bare window");
}

Start clientStart() {
    ClientSession session({1, false, {kFrameLogRule}});
    session.startClient();
    return measure(session.client(), session.startedAt(), session.logPath(), "the client");
}

struct Series {
    std::vector<double> frame, peakAtFrame, peakSettled;
    void add(const Start& start) {
        frame.push_back(start.firstFrameMs);
        peakAtFrame.push_back(start.peakAtFrameMiB);
        peakSettled.push_back(start.peakSettledMiB);
    }
};

} // namespace

int main(int argc, char* argv[]) try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    Series bare;
    Series client;
    for (int run = 0; run < runs; ++run) {
        bare.add(bareStart());
        client.add(clientStart());
        std::fprintf(stderr,
                     "run %d: bare %.0f ms %.1f MiB, client %.0f ms %.1f MiB (HWM at the first frame)\n",
                     run + 1, bare.frame.back(), bare.peakAtFrame.back(), client.frame.back(),
                     client.peakAtFrame.back());
    }
    const auto row = [](const char* what, double clientValue, double bareValue, const char* unit) {
        std::printf("  %-34s client %8.1f %s | bare window %8.1f %s | ratio %.2fx\n", what, clientValue, unit,
                    bareValue, unit, bareValue > 0 ? clientValue / bareValue : 0.0);
    };
    std::printf("Start of the real client process against a minimal Qt Quick window, median of %d runs:\n",
                runs);
    row("start to first frame", median(client.frame), median(bare.frame), "ms ");
    row("peak memory (VmHWM) at first frame", median(client.peakAtFrame), median(bare.peakAtFrame), "MiB");
    row("peak memory (VmHWM) 5 s later", median(client.peakSettled), median(bare.peakSettled), "MiB");
    return 0;
} catch (const std::exception& failure) {
    std::fprintf(stderr, "startup_bench: %s\n", failure.what());
    return 1;
}
