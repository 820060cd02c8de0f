#pragma once

#include <xcb/xcb.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// A window on the screen, in root coordinates.
struct ScreenWindow {
    xcb_window_t id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A rectangle of a window, in the window's own coordinates.
struct WindowArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The benchmarks' view of the X display ($DISPLAY) from outside the measured process: which windows a
// process has mapped, what they show, and input through the XTest extension, which the server handles
// as it handles a real mouse and keyboard.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    // The largest viewable top-level window of that process (by _NET_WM_PID) at least that big.
    std::optional<ScreenWindow> windowOf(pid_t pid, int minWidth = 200, int minHeight = 200);
    // Whether any top-level window of that process is viewable.
    bool hasViewableWindow(pid_t pid);

    // A hash of the pixels of an area of a window as the screen shows it.
    std::uint64_t hashOf(const ScreenWindow& window, const WindowArea& area);
    // The area as a binary PPM picture, for looking at what the benchmark sees.
    bool savePicture(const ScreenWindow& window, const WindowArea& area, const std::string& path);

    // Takes the part of a notification area (_NET_SYSTEM_TRAY_S0) for as long as this connection lasts,
    // so that the client can hide its window in the tray as on a desktop. Icons asking to be docked stay
    // where they are: nothing here draws them.
    void hostSystemTray();

    void movePointer(int rootX, int rootY);
    void click(int rootX, int rootY);
    // One notch of the wheel per step, down (towards the end of a list) or up.
    void wheel(int rootX, int rootY, int notches, bool down);
    // Presses the keys given as key symbols in order and releases them in reverse: {XK_Control_L, 'v'}.
    void chord(const std::vector<std::uint32_t>& keySymbols);

private:
    std::vector<std::uint8_t> _pixels(const ScreenWindow& window, const WindowArea& area);
    std::uint8_t _keycodeOf(std::uint32_t keySymbol);
    void _fake(std::uint8_t type, std::uint8_t detail, int rootX = 0, int rootY = 0);
    xcb_atom_t _atom(const char* name);

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
};

// How long the UI thread of a window's owner takes to answer: _NET_WM_PING messages sent to the window
// every 10 ms (each once the one before was answered), answered by Qt from its GUI thread. The longest
// wait for an answer is the longest time the window was frozen, to within 10 ms. Runs on a thread and a
// display connection of its own.
class PingProbe {
public:
    explicit PingProbe(xcb_window_t window);
    ~PingProbe();
    PingProbe(const PingProbe&) = delete;
    PingProbe& operator=(const PingProbe&) = delete;

    // The longest wait so far in milliseconds, including one still waiting; and the answers counted.
    double longestWaitMs() const;
    int answers() const { return answers_.load(); }
    // Starts counting afresh.
    void resetLongest();

private:
    void _run();

    xcb_window_t window_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> longestNs_{0};
    std::atomic<std::int64_t> waitingSinceNs_{0};
    std::atomic<int> answers_{0};
    std::thread thread_;
};
