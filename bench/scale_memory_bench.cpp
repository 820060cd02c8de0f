// The client's memory at scale, as a user runs it: the real client executable (build/src/app/velmoproxy)
// as its own process in a throwaway home (the privacy agreement accepted, the lines in its store), beside
// the demo API and a stand-in engine as processes of their own. Read from /proc/PID/status:
//   - VmRSS and VmHWM with the one group open (opened by a click on its header) holding 1 line and
//     holding 2,000 lines, once the window settled;
//   - with 2,000 lines, the same after scrolling through the whole list with the mouse wheel (XTest
//     wheel notches over the list, each batch once the list has shown the one before, until the list
//     stops moving at its end, or for at most SCROLL-SECONDS: the figures say whether the end was reached);
// against a bare Qt Quick window process of the client's size. Each probe is a fresh set of processes,
// the probes take turns; printed are the medians of the runs, in MiB, the growth over 1 line and over
// the unscrolled list, and the ratio to the bare window. Nothing is asserted.
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/scale_memory_bench [RUNS=3] [SCROLL-SECONDS=120]

#include "client_session.h"
#include "client_window.h"
#include "x_display.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace client_session;
using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 4s;
// A list that draws a frame a second takes hours to scroll through: the scrolling stops here, and the
// figures say so.
std::chrono::seconds scrollLimit = 120s;

struct Memory {
    double rssMiB = 0;
    double peakMiB = 0;
};

Memory memoryOf(pid_t pid) {
    const long rss = statusKiB(pid, "VmRSS");
    const long peak = statusKiB(pid, "VmHWM");
    if (rss < 0 || peak < 0)
        throw BenchFailure("the measured process ended before its memory was read");
    return {double(rss) / 1024.0, double(peak) / 1024.0};
}

Memory bareProbe(XDisplay& display) {
    BareWindowSession bare;
    bare.start();
    client_window::awaitMainWindow(display, bare.process(), "the bare window");
    sleepFor(kSettle);
    return memoryOf(bare.pid());
}

struct ClientMemory {
    Memory shown;
    Memory scrolled;
    int notches = 0;
    double scrollSeconds = 0;
    bool reachedTheEnd = false;
};

// Wheel notches over the list in batches, each once the list has shown the one before, until a batch
// leaves the list as it was for three seconds while the client's UI thread kept answering (a list busy
// building rows does not move either).
void scrollToTheEnd(XDisplay& display, const ScreenWindow& window, ClientMemory* figures) {
    constexpr int kNotchesPerBatch = 10;
    const WindowArea& list = client_window::kListArea;
    const int x = window.x + list.x + list.width / 2;
    const int y = window.y + list.y + list.height / 2;
    PingProbe ping(window.id);
    const Clock::time_point start = Clock::now();
    std::uint64_t seen = display.hashOf(window, list);
    for (;;) {
        if (Clock::now() - start > scrollLimit) {
            figures->scrollSeconds = std::chrono::duration<double>(Clock::now() - start).count();
            client_window::savePicture(display, window, "scrolled_until_the_limit");
            return;
        }
        display.wheel(x, y, kNotchesPerBatch, true);
        figures->notches += kNotchesPerBatch;
        const Clock::time_point sent = Clock::now();
        ping.resetLongest();
        const int answersBefore = ping.answers();
        bool moved = false;
        while (!moved && Clock::now() - sent < 3s) {
            sleepFor(30ms);
            const std::uint64_t now = display.hashOf(window, list);
            moved = now != seen;
            seen = now;
        }
        if (!moved && ping.answers() > answersBefore + 10 && ping.longestWaitMs() < 1000)
            break;
    }
    figures->reachedTheEnd = true;
    figures->scrollSeconds = std::chrono::duration<double>(Clock::now() - start).count() - 3.0;
    client_window::savePicture(display, window, "scrolled_to_the_end");
}

ClientMemory clientProbe(XDisplay& display, int lines, bool scroll) {
    ClientSession session({lines, false, {}});
    session.startClient();
    const ScreenWindow window = client_window::awaitMainWindow(display, session.client(), "the client");
    sleepFor(3s);
    client_window::toggleFirstGroup(display, window);
    sleepFor(kSettle);
    ClientMemory figures;
    figures.shown = memoryOf(session.clientPid());
    if (scroll) {
        scrollToTheEnd(display, window, &figures);
        sleepFor(kSettle);
        figures.scrolled = memoryOf(session.clientPid());
    }
    return figures;
}

} // namespace

int main(int argc, char* argv[]) try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    if (argc > 2)
        scrollLimit = std::chrono::seconds(std::max(1, std::atoi(argv[2])));
    XDisplay display;
    std::vector<double> bareRss, barePeak, oneRss, onePeak, manyRss, manyPeak, scrolledRss, scrolledPeak,
        notches, scrollSeconds;
    int reachedTheEnd = 0;
    for (int run = 0; run < runs; ++run) {
        const Memory bare = bareProbe(display);
        bareRss.push_back(bare.rssMiB);
        barePeak.push_back(bare.peakMiB);
        const ClientMemory one = clientProbe(display, 1, false);
        oneRss.push_back(one.shown.rssMiB);
        onePeak.push_back(one.shown.peakMiB);
        const ClientMemory many = clientProbe(display, 2000, true);
        manyRss.push_back(many.shown.rssMiB);
        manyPeak.push_back(many.shown.peakMiB);
        scrolledRss.push_back(many.scrolled.rssMiB);
        scrolledPeak.push_back(many.scrolled.peakMiB);
        notches.push_back(many.notches);
        scrollSeconds.push_back(many.scrollSeconds);
        reachedTheEnd += many.reachedTheEnd ? 1 : 0;
        std::fprintf(
            stderr,
            "run %d: bare %.1f/%.1f MiB, 1 line %.1f/%.1f, 2,000 lines %.1f/%.1f, scrolled %.1f/%.1f "
            "(RSS/HWM; %d notches, %.1f s, %s)\n",
            run + 1, bare.rssMiB, bare.peakMiB, one.shown.rssMiB, one.shown.peakMiB, many.shown.rssMiB,
            many.shown.peakMiB, many.scrolled.rssMiB, many.scrolled.peakMiB, many.notches, many.scrollSeconds,
            many.reachedTheEnd ? "at the end" : "the end not reached");
    }
    const double bare = median(bareRss);
    const double one = median(oneRss);
    const double many = median(manyRss);
    const double scrolled = median(scrolledRss);
    std::printf("Memory of the real client process, MiB, median of %d runs (VmRSS, VmHWM):\n", runs);
    std::printf("  bare window                 RSS %7.1f  HWM %7.1f\n", bare, median(barePeak));
    std::printf("  1 line, group open          RSS %7.1f  HWM %7.1f | ratio to bare %.2fx\n", one,
                median(onePeak), one / bare);
    std::printf("  2,000 lines, group open     RSS %7.1f  HWM %7.1f | %+.1f MiB over 1 line (HWM %+.1f)\n",
                many, median(manyPeak), many - one, median(manyPeak) - median(onePeak));
    std::printf(
        "  after scrolling             RSS %7.1f  HWM %7.1f | %+.1f MiB over before scrolling (HWM %+.1f); "
        "%.0f wheel notches, %.1f s, the end reached in %d of %d runs\n",
        scrolled, median(scrolledPeak), scrolled - many, median(scrolledPeak) - median(manyPeak),
        median(notches), median(scrollSeconds), reachedTheEnd, runs);
    return 0;
} catch (const std::exception& failure) {
    std::fprintf(stderr, "scale_memory_bench: %s\n", failure.what());
    return 1;
}
