// Pasting 2,000 resource links into the client, as a user does it: the real client executable
// (build/src/app/velmoproxy) as its own process in a throwaway home (the privacy agreement accepted, no
// line yet, so the import bar is there), beside the demo API and a stand-in engine as processes of their
// own. 2,000 links in the demo's format ("socks://" and Base64 of "user:password@address:port", distinct
// loopback addresses) are put on the display's clipboard by another process; the benchmark clicks the
// import field, presses Ctrl+V and clicks "Import", all through XTest. Measured from outside:
//   - the time from Ctrl+V until the pasted text shows in the field, and from the click on "Import" (and
//     from Ctrl+V) until the group is listed: the top of the line list, where the first group's header
//     appears, changes from the empty list's picture (read with GetImage every 20 ms);
//   - the longest freeze of the client's UI thread from Ctrl+V until 1 s after the group is listed:
//     _NET_WM_PING messages to the window every 10 ms, which Qt answers from its GUI thread; the longest
//     wait for an answer is the longest freeze (to within 10 ms);
// against a bare Qt Quick window process with a text field in the same place, into which the same text
// is pasted the same way (time until it shows, longest freeze). The demo API knows only its own eight
// sample lines, so it answers the lookup of these links with an empty list and the client keeps them
// as lines its seller does not know. Runs take turns; printed are the medians. Nothing is asserted.
//
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/paste_bench [RUNS=3] [LINKS=2000]

#include "client_session.h"
#include "client_window.h"
#include "x_display.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace client_session;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kControlL = 0xffe3;
constexpr std::uint32_t kLetterV = 'v';

std::string base64(const std::string& bytes) {
    static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 |
                           unsigned(std::uint8_t(bytes[i + 1])) << 8 | unsigned(std::uint8_t(bytes[i + 2]));
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += alphabet[v & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16 | unsigned(std::uint8_t(bytes[i + 1])) << 8;
        out += alphabet[v >> 18 & 63];
        out += alphabet[v >> 12 & 63];
        out += alphabet[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// One link a line, as the seller hands them over and tools/demo-api/sample-links.txt holds them.
std::string linksText(int count) {
    std::string text;
    for (int n = 0; n < count; ++n) {
        const std::string login = "vp" + std::to_string(100000 + n) + "user:Pw" +
                                  std::to_string(n * 7919 % 100000) + "xQ7s@127." +
                                  std::to_string(1 + n / 65536) + "." + std::to_string(n / 256 % 256) + "." +
                                  std::to_string(n % 256) + ":" + std::to_string(10000 + n);
        text += "socks://" + base64(login) + "\n";
    }
    return text;
}

// The clipboard of the display holding the text, served by a process of its own.
class Clipboard {
public:
    explicit Clipboard(const std::string& text) {
        const std::string file = home_.root() + "/links.txt";
        std::ofstream(file) << text;
        owner_ = Child({VELMO_CLIPBOARD_OWNER, file}, home_.environment(), home_.root() + "/clipboard.out",
                       home_.root() + "/clipboard.err");
        if (!waitFor(
                [&] {
                    return std::ifstream(home_.root() + "/clipboard.out").peek() != EOF ||
                           !owner_.isRunning();
                },
                30s) ||
            !owner_.isRunning())
            throw BenchFailure("the clipboard could not be filled; see " + home_.root() + "/clipboard.err");
    }

private:
    ThrowawayHome home_;
    Child owner_;
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Presses Ctrl+V in the clicked field; the time until the field shows something else.
double pasteInto(XDisplay& display, const ScreenWindow& window, Clock::time_point* pressedAt) {
    display.click(window.x + client_window::kImportFieldX, window.y + client_window::kImportFieldY);
    sleepFor(500ms);
    const std::uint64_t empty = display.hashOf(window, client_window::kImportFieldArea);
    *pressedAt = Clock::now();
    display.chord({kControlL, kLetterV});
    if (!waitFor([&] { return display.hashOf(window, client_window::kImportFieldArea) != empty; }, 120s, 5ms))
        throw BenchFailure("the pasted text did not show in the field");
    return msSince(*pressedAt);
}

struct Paste {
    double shownMs = 0;
    double clickToListedMs = 0;
    double pasteToListedMs = 0;
    double longestFreezeMs = 0;
};

Paste bareProbe(XDisplay& display) {
    BareWindowSession bare("--text-field");
    bare.start();
    const ScreenWindow window = client_window::awaitMainWindow(display, bare.process(), "the bare window");
    sleepFor(2s);
    PingProbe ping(window.id);
    sleepFor(1s);
    ping.resetLongest();
    Paste figures;
    Clock::time_point pressedAt;
    figures.shownMs = pasteInto(display, window, &pressedAt);
    sleepFor(1s);
    figures.longestFreezeMs = ping.longestWaitMs();
    if (ping.answers() == 0)
        throw BenchFailure("the bare window answered no ping");
    return figures;
}

Paste clientProbe(XDisplay& display, const Clipboard&, int links) {
    ClientSession session({0, false, {}});
    session.startClient();
    const ScreenWindow window = client_window::awaitMainWindow(display, session.client(), "the client");
    sleepFor(3s);
    const std::uint64_t emptyList = display.hashOf(window, client_window::kFirstGroupArea);
    PingProbe ping(window.id);
    sleepFor(1s);
    ping.resetLongest();
    Paste figures;
    Clock::time_point pressedAt;
    figures.shownMs = pasteInto(display, window, &pressedAt);
    const Clock::time_point clickedAt = Clock::now();
    display.click(window.x + client_window::kImportButtonX, window.y + client_window::kImportButtonY);
    if (!waitFor([&] { return display.hashOf(window, client_window::kFirstGroupArea) != emptyList; }, 180s,
                 20ms))
        throw BenchFailure("no group was listed within three minutes of the click on Import");
    figures.clickToListedMs = msSince(clickedAt);
    figures.pasteToListedMs = msSince(pressedAt);
    sleepFor(1s);
    figures.longestFreezeMs = ping.longestWaitMs();
    if (ping.answers() == 0)
        throw BenchFailure("the client answered no ping");
    client_window::savePicture(display, window, "paste_listed");
    const int stored = session.storedLines();
    if (stored != links)
        throw BenchFailure(std::to_string(stored) + " lines were stored instead of " + std::to_string(links));
    return figures;
}

} // namespace

int main(int argc, char* argv[]) try {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int links = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000;
    XDisplay display;
    const Clipboard clipboard(linksText(links));
    std::vector<double> bareShown, bareFreeze, shown, clickToListed, pasteToListed, freeze;
    for (int run = 0; run < runs; ++run) {
        const Paste bare = bareProbe(display);
        bareShown.push_back(bare.shownMs);
        bareFreeze.push_back(bare.longestFreezeMs);
        const Paste client = clientProbe(display, clipboard, links);
        shown.push_back(client.shownMs);
        clickToListed.push_back(client.clickToListedMs);
        pasteToListed.push_back(client.pasteToListedMs);
        freeze.push_back(client.longestFreezeMs);
        std::fprintf(
            stderr,
            "run %d: bare shown %.0f ms, freeze %.0f ms | client shown %.0f ms, Import to listed %.0f ms, "
            "Ctrl+V to listed %.0f ms, freeze %.0f ms\n",
            run + 1, bare.shownMs, bare.longestFreezeMs, client.shownMs, client.clickToListedMs,
            client.pasteToListedMs, client.longestFreezeMs);
    }
    std::printf("Pasting %d links into the real client, median of %d runs:\n", links, runs);
    std::printf(
        "  Ctrl+V until the text shows     client %8.0f ms | bare text field %8.0f ms | ratio %.1fx\n",
        median(shown), median(bareShown), median(shown) / std::max(1.0, median(bareShown)));
    std::printf("  Import clicked until listed     client %8.0f ms\n", median(clickToListed));
    std::printf("  Ctrl+V until listed             client %8.0f ms | bare text field %8.0f ms (shown) | "
                "ratio %.1fx\n",
                median(pasteToListed), median(bareShown),
                median(pasteToListed) / std::max(1.0, median(bareShown)));
    std::printf("  longest UI freeze meanwhile     client %8.0f ms | bare text field %8.0f ms\n",
                median(freeze), median(bareFreeze));
    return 0;
} catch (const std::exception& failure) {
    std::fprintf(stderr, "paste_bench: %s\n", failure.what());
    return 1;
}
