/*
 * Drives the client's window from outside by polling: hashes of screen areas show when something
 * changed, and clicks go to fixed places in the window. awaitMainWindow() supplies the window the
 * other steps work on, and toggleFirstGroup() relies on awaitStillArea() before it clicks. Steps
 * that run out of time throw BenchFailure, except awaitStillArea(), which returns false.
 */
#include "client_window.h"

#include <cstdlib>

namespace client_window {

using namespace std::chrono_literals;
using client_session::BenchFailure;
using client_session::Clock;

void savePicture(XDisplay& display, const ScreenWindow& window, const std::string& name) {
    if (const char* folder = std::getenv("VELMO_BENCH_PICTURES"))
        display.savePicture(window, {0, 0, window.width, window.height},
                            std::string(folder) + "/" + name + ".ppm");
}

ScreenWindow awaitMainWindow(XDisplay& display, client_session::Child& process, const char* what) {
    std::optional<ScreenWindow> window;
    const bool shown = client_session::waitFor(
        [&] {
            window = display.windowOf(process.pid(), 1000, 700);
            return window.has_value() || !process.isRunning();
        },
        60s, 5ms);
    // The wait also ends when the process does, so the window is checked as well.
    if (!shown || !window)
        throw BenchFailure(std::string(what) + " showed no window");
    return *window;
}

void toggleFirstGroup(XDisplay& display, const ScreenWindow& window) {
    if (!awaitStillArea(display, window, kListArea, 1s, 60s))
        throw BenchFailure("the line list kept changing for a minute after the start");
    // Taken once the list is still; otherwise rows still being built would pass for the answer to
    // the click.
    const std::uint64_t before = display.hashOf(window, kFirstGroupRowsArea);
    PingProbe ping(window.id);
    for (int attempt = 0; attempt < 3; ++attempt) {
        display.click(window.x + kFirstGroupHeaderX, window.y + kFirstGroupHeaderY);
        const Clock::time_point clicked = Clock::now();
        ping.resetLongest();
        const int answersBefore = ping.answers();
        while (Clock::now() - clicked < 120s) {
            client_session::sleepFor(50ms);
            if (display.hashOf(window, kFirstGroupRowsArea) != before) {
                // Off the list, so that no row stays hovered.
                display.movePointer(window.x + window.width - 3, window.y + window.height - 3);
                return;
            }
            // A second click on a client that is merely slow could undo the first. It is sent only
            // after 5 s with over 100 new answers and no wait of 500 ms or more; a busier client
            // gets the full 120 s.
            if (Clock::now() - clicked > 5s && ping.answers() > answersBefore + 100 &&
                ping.longestWaitMs() < 500)
                break;
        }
    }
    savePicture(display, window, "group_header_click_unanswered");
    throw BenchFailure("the first group did not open when its header was clicked");
}

bool awaitStillArea(XDisplay& display, const ScreenWindow& window, const WindowArea& area,
                    std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    std::uint64_t seen = display.hashOf(window, area);
    Clock::time_point since = Clock::now();
    while (Clock::now() < end) {
        client_session::sleepFor(50ms);
        const std::uint64_t now = display.hashOf(window, area);
        if (now != seen) {
            // A change restarts the quiet time: with quiet at 1 s, a change seen at 0.8 s puts
            // success at about 1.8 s.
            seen = now;
            since = Clock::now();
        } else if (Clock::now() - since >= quiet) {
            return true;
        }
    }
    return false;
}

} // namespace client_window
