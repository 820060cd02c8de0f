// The client's memory at scale, as a user runs it: the real client executable (build/src/app/velmoproxy)
// as its own process in a throwaway home (the privacy agreement accepted, the lines in its store), beside
// the demo API and a stand-in engine as processes of their own. Read from /proc/PID/status:
//   - VmRSS and VmHWM with the one group open (opened by a click on its header) holding 1 line and
//     holding 2,000 lines, once the window settled;
//   - with 2,000 lines, the same after scrolling through the whole list with the mouse wheel (XTest
//     wheel notches over the list until the list stops moving at its end);
// against a bare Qt Quick window process of the client's size. Each probe is a fresh set of processes,
// the probes take turns; printed are the medians of the runs, in MiB, the growth over 1 line and over
// the unscrolled list, and the ratio to the bare window. Nothing is asserted.
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/scale_memory_bench [RUNS=3]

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
};

// Wheel notches over the list in small batches until it has not moved for three seconds while the
// client's UI thread kept answering (a list that is busy building rows does not move either).
void scrollToTheEnd(XDisplay& display, const ScreenWindow& window, ClientMemory* figures) {
    const WindowArea& list = client_window::kListArea;
    const int x = window.x + list.x + list.width / 2;
    const int y = window.y + list.y + list.height / 2;
    PingProbe ping(window.id);
    const Clock::time_point start = Clock::now();
    std::uint64_t seen = display.hashOf(window, list);
    Clock::time_point movedAt = Clock::now();
    int answersAtMove = ping.answers();
    while (Clock::now() - movedAt < 3s || ping.answers() <= answersAtMove + 10 ||
           ping.longestWaitMs() > 500) {
        if (Clock::now() - start > 5min)
            throw BenchFailure("the list was still moving after five minutes of scrolling");
        display.wheel(x, y, 5, true);
        figures->notches += 5;
        sleepFor(40ms);
        const std::uint64_t now = display.hashOf(window, list);
        if (now != seen) {
            seen = now;
            movedAt = Clock::now();
            answersAtMove = ping.answers();
            ping.resetLongest();
        }
    }
    figures->scrollSeconds = std::chrono::duration<double>(movedAt - start).count();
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
    XDisplay display;
    std::vector<double> bareRss, barePeak, oneRss, onePeak, manyRss, manyPeak, scrolledRss, scrolledPeak,
        notches, scrollSeconds;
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
        std::fprintf(
            stderr,
            "run %d: bare %.1f/%.1f MiB, 1 line %.1f/%.1f, 2,000 lines %.1f/%.1f, scrolled %.1f/%.1f "
            "(RSS/HWM; %d notches, %.1f s)\n",
            run + 1, bare.rssMiB, bare.peakMiB, one.shown.rssMiB, one.shown.peakMiB, many.shown.rssMiB,
            many.shown.peakMiB, many.scrolled.rssMiB, many.scrolled.peakMiB, many.notches,
            many.scrollSeconds);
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
        "  after scrolling all 2,000   RSS %7.1f  HWM %7.1f | %+.1f MiB over before scrolling (HWM %+.1f); "
        "%.0f wheel notches, %.1f s\n",
        scrolled, median(scrolledPeak), scrolled - many, median(scrolledPeak) - median(manyPeak),
        median(notches), median(scrollSeconds));
    return 0;
} catch (const std::exception& failure) {
    std::fprintf(stderr, "scale_memory_bench: %s\n", failure.what());
    return 1;
}
