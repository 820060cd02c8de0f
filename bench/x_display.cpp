/*
 * Drives and watches another process's windows through the X server, using XCB requests and their
 * replies. A window is first looked up by process id; the ScreenWindow found then serves to read
 * its pixels for a hash or a picture, while pointer and key input goes to the screen as XTest
 * events at root coordinates. The input methods queue their events through _fake() and flush once
 * at the end. The ping probe works apart from this, with a thread and a connection of its own, and
 * shares its results through atomics only. A query that fails yields an empty result or zero, or
 * an exception where the benchmark could not go on.
 */
#include "x_display.h"

#include <xcb/xtest.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

// XCB allocates its replies with malloc, so they must go back through free, not delete.
template <typename T> struct FreeDeleter {
    void operator()(T* pointer) const { std::free(pointer); }
};
// Owns a reply; null means that the request failed or the connection is broken, so it is tested
// before use.
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// The steady clock cannot jump when the system time is set, so differences of two readings are
// true durations.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes the connection as a parameter because the probe's thread uses it on its own one. The 0
// asks the server to create an atom that does not exist yet, so XCB_ATOM_NONE comes back only when
// the request fails.
xcb_atom_t atomOf(xcb_connection_t* connection, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

} // namespace

XDisplay::XDisplay() {
    connection_ = xcb_connect(nullptr, nullptr);
    // xcb_connect never returns null; a failed connection is an object in an error state, which
    // has to be asked for.
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("cannot connect to the X display $DISPLAY");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Asking for the version shows at start-up whether input can be injected at all, rather than
    // at the first click.
    Reply<xcb_test_get_version_reply_t> version(
        xcb_test_get_version_reply(connection_, xcb_test_get_version(connection_, 2, 2), nullptr));
    if (!version)
        throw std::runtime_error("the X display has no XTest extension");
}

// Closing the connection also makes the server destroy the tray host window and release its
// selection.
XDisplay::~XDisplay() {
    xcb_disconnect(connection_);
}

xcb_atom_t XDisplay::_atom(const char* name) {
    return atomOf(connection_, name);
}

// Looks only at the root's direct children, so the window must be one itself and not sit inside a
// window manager's frame. Windows can vanish between two requests; a missing reply therefore skips
// that window instead of failing the search.
std::optional<ScreenWindow> XDisplay::windowOf(pid_t pid, int minWidth, int minHeight) {
    const xcb_atom_t pidAtom = _atom("_NET_WM_PID");
    Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (!tree)
        return std::nullopt;
    std::optional<ScreenWindow> best;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t window = children[i];
        // Asks for one 32-bit unit. A window without the property answers with length 0 and is
        // passed over by the test for 4 bytes.
        Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr));
        if (!property || xcb_get_property_value_length(property.get()) != 4 ||
            *static_cast<const std::uint32_t*>(xcb_get_property_value(property.get())) != std::uint32_t(pid))
            continue;
        Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
            connection_, xcb_get_window_attributes(connection_, window), nullptr));
        // Viewable means that the window and all its ancestors are mapped, though other windows
        // may still cover it.
        if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        if (!geometry || geometry->width < minWidth || geometry->height < minHeight)
            continue;
        // Translating the window's own corner (0, 0) gives its place on the root, which the input
        // methods need.
        Reply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
            connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
        if (!place)
            continue;
        // The largest area wins: 800x600 (480,000) replaces 400x300 (120,000). Of two equal ones
        // the first stays.
        if (!best || geometry->width * geometry->height > best->width * best->height)
            best = ScreenWindow{window, place->dst_x, place->dst_y, geometry->width, geometry->height};
    }
    return best;
}

bool XDisplay::hasViewableWindow(pid_t pid) {
    // The 1x1 minimum replaces the defaults of 200, so that small windows count as well.
    return windowOf(pid, 1, 1).has_value();
}

// The server refuses an area that reaches outside the window or a window that is not viewable; the
// result is then empty.
std::vector<std::uint8_t> XDisplay::_pixels(const ScreenWindow& window, const WindowArea& area) {
    Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_,
        xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window.id, std::int16_t(area.x),
                      std::int16_t(area.y), std::uint16_t(area.width), std::uint16_t(area.height), ~0u),
        nullptr));
    if (!image)
        return {};
    const std::uint8_t* data = xcb_get_image_data(image.get());
    // Copied, because the data lies inside the reply, which is freed on return.
    return {data, data + xcb_get_image_data_length(image.get())};
}

std::uint64_t XDisplay::hashOf(const ScreenWindow& window, const WindowArea& area) {
    // FNV-1a: any change of a pixel changes it.
    std::uint64_t hash = 14695981039346656037ull;
    for (const std::uint8_t byte : _pixels(window, area)) {
        // FNV-1a mixes the byte in before it multiplies, and the product wraps modulo 2^64 by
        // design. If no pixels could be read, the loop does not run and the start value is
        // returned.
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool XDisplay::savePicture(const ScreenWindow& window, const WindowArea& area, const std::string& path) {
    const std::vector<std::uint8_t> pixels = _pixels(window, area);
    // The conversion needs 4 bytes a pixel: 200x100 takes 80,000. Testing this before opening the
    // file leaves an existing picture untouched when the reading failed.
    if (pixels.size() < std::size_t(area.width) * std::size_t(area.height) * 4)
        return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", area.width, area.height);
    // 32 bits a pixel, blue first, as a 24- or 32-bit TrueColor visual on a little-endian server has them.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        // The bytes 10 20 30 00 are written as 30 20 10; the fourth carries no colour and is
        // dropped.
        const std::uint8_t rgb[3] = {pixels[i + 2], pixels[i + 1], pixels[i]};
        std::fwrite(rgb, 1, 3, file);
    }
    // Closing writes out what is still buffered, so an error such as a full disk may show only
    // here.
    return std::fclose(file) == 0;
}

void XDisplay::hostSystemTray() {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    // The host is a 1x1 window that is never mapped; it exists because a selection must be owned
    // by a window.
    const xcb_window_t host = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, host, root_, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t selection = _atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(connection_, host, selection, XCB_CURRENT_TIME);
    // Clients wait for a MANAGER message on the root window to learn that a tray has appeared.
    xcb_client_message_event_t announcement{};
    announcement.response_type = XCB_CLIENT_MESSAGE;
    announcement.format = 32;
    announcement.window = root_;
    announcement.type = _atom("MANAGER");
    // The MANAGER convention fixes this order: time, selection, owner window.
    announcement.data.data32[0] = XCB_CURRENT_TIME;
    announcement.data.data32[1] = selection;
    announcement.data.data32[2] = host;
    // Reaches the clients that selected structure events on the root window.
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&announcement));
    xcb_flush(connection_);
    // The server handles requests in order, so this answer already reflects the claim made above
    // and confirms it.
    Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection_, xcb_get_selection_owner(connection_, selection), nullptr));
    if (!owner || owner->owner != host)
        throw std::runtime_error("another program already hosts the notification area on this display");
}

// Only queues the event; the caller flushes. In an XTest request the time is a delay, so
// XCB_CURRENT_TIME, being 0, means at once. The coordinates matter for motion only, which is why
// buttons and keys can leave them at 0 without moving the pointer.
void XDisplay::_fake(std::uint8_t type, std::uint8_t detail, int rootX, int rootY) {
    xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, root_, std::int16_t(rootX),
                        std::int16_t(rootY), 0);
}

void XDisplay::movePointer(int rootX, int rootY) {
    // For a motion event, detail 0 means absolute coordinates.
    _fake(XCB_MOTION_NOTIFY, 0, rootX, rootY);
    xcb_flush(connection_);
}

void XDisplay::click(int rootX, int rootY) {
    // Two moves: hover handlers react to movement, not to where the pointer happens to be.
    _fake(XCB_MOTION_NOTIFY, 0, rootX + 1, rootY + 1);
    // The second move must end on the exact point, as the button events act wherever the pointer
    // is.
    _fake(XCB_MOTION_NOTIFY, 0, rootX, rootY);
    _fake(XCB_BUTTON_PRESS, 1);
    _fake(XCB_BUTTON_RELEASE, 1);
    xcb_flush(connection_);
}

void XDisplay::wheel(int rootX, int rootY, int notches, bool down) {
    _fake(XCB_MOTION_NOTIFY, 0, rootX, rootY);
    // X reports the wheel as buttons: 4 is up and 5 is down, one press and release a notch. Three
    // notches down are three pairs of button 5.
    const std::uint8_t button = down ? 5 : 4;
    for (int i = 0; i < notches; ++i) {
        _fake(XCB_BUTTON_PRESS, button);
        _fake(XCB_BUTTON_RELEASE, button);
    }
    xcb_flush(connection_);
}

// Searches the server's table, which holds perCode symbols for each keycode in turn, starting at
// min_keycode. With a minimum of 8 and 7 symbols a code, entry 212 is row 30, column 2, hence
// keycode 38. The column is not reported, so a symbol that needs Shift requires Shift in the chord
// as well. Keycodes start at 8, which leaves 0 free for "not found".
std::uint8_t XDisplay::_keycodeOf(std::uint32_t keySymbol) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, std::uint8_t(count)),
        nullptr));
    if (!mapping)
        return 0;
    const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perCode = mapping->keysyms_per_keycode;
    for (int code = 0; code < count; ++code)
        for (int column = 0; column < perCode; ++column)
            if (symbols[code * perCode + column] == keySymbol)
                return std::uint8_t(setup->min_keycode + code);
    return 0;
}

void XDisplay::chord(const std::vector<std::uint32_t>& keySymbols) {
    // All keys are looked up before the first is pressed, so a missing one throws without leaving
    // another held down.
    std::vector<std::uint8_t> codes;
    for (const std::uint32_t symbol : keySymbols) {
        const std::uint8_t code = _keycodeOf(symbol);
        if (code == 0)
            throw std::runtime_error("a key the benchmark presses is not on the display's keyboard");
        codes.push_back(code);
    }
    for (const std::uint8_t code : codes)
        _fake(XCB_KEY_PRESS, code);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        _fake(XCB_KEY_RELEASE, *it);
    xcb_flush(connection_);
}

// The thread starts inside the initialiser list and reads the atomics at once. They are ready
// because thread_ is declared last in the class; it must stay there.
PingProbe::PingProbe(xcb_window_t window) : window_(window), thread_([this] { _run(); }) {}

PingProbe::~PingProbe() {
    // The loop in _run() sees the flag after at most one poll, about 10 ms, so the join is short.
    stopping_ = true;
    thread_.join();
}

double PingProbe::longestWaitMs() const {
    std::int64_t longest = longestNs_.load();
    // 0 stands for no ping under way. With a stored maximum of 12 ms and a ping unanswered for 40
    // ms the result is 40, so a window that is still frozen shows up before it answers.
    const std::int64_t since = waitingSinceNs_.load();
    if (since != 0)
        longest = std::max(longest, nowNs() - since);
    return double(longest) / 1e6;
}

void PingProbe::resetLongest() {
    // Clears the stored maximum only: a ping still waiting keeps its start time and will count in
    // full, and answers_ runs on.
    longestNs_ = 0;
}

void PingProbe::_run() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        // The probe then stays at 0 answers and a wait of 0 ms, so answers() tells a quick window
        // from a probe that never ran.
        std::fputs("the ping probe cannot connect to the display\n", stderr);
        xcb_disconnect(connection);
        return;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t protocols = atomOf(connection, "WM_PROTOCOLS");
    const xcb_atom_t ping = atomOf(connection, "_NET_WM_PING");
    // Qt sends the answer to the root window for whoever watches its structure (a window manager would).
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // Has to be selected before the first ping, or its answer would not be delivered here and the
    // probe would wait for ever.
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    constexpr std::int64_t kIntervalNs = 10'000'000;
    std::uint32_t sequence = 1;
    std::int64_t nextSendNs = nowNs();
    bool waiting = false;
    while (!stopping_) {
        const std::int64_t now = nowNs();
        // One ping at a time: a frozen window gets a single one whose wait keeps growing, not a
        // queue of them.
        if (!waiting && now >= nextSendNs) {
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = window_;
            message.type = protocols;
            message.data.data32[0] = ping;
            // Goes where the protocol has a timestamp, which the client sends back unchanged; that
            // ties an answer to its ping.
            message.data.data32[1] = ++sequence;
            message.data.data32[2] = window_;
            xcb_send_event(connection, 0, window_, XCB_EVENT_MASK_NO_EVENT,
                           reinterpret_cast<const char*>(&message));
            xcb_flush(connection);
            waiting = true;
            waitingSinceNs_ = now;
        }
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        // While waiting, the timeout only bounds how late stopping_ is noticed, as an answer wakes
        // the poll. Otherwise it sleeps until the next ping is due: 7.4 ms left give 7, and 0.4 ms
        // gives 1 instead of a busy loop.
        const int timeoutMs = waiting ? 5 : int(std::max<std::int64_t>(1, (nextSendNs - now) / 1'000'000));
        ::poll(&descriptor, 1, timeoutMs);
        // Empties the queue, since XCB may read several events at once and poll would not report
        // those it already holds.
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
            // The top bit marks events sent by a client: a sent ClientMessage arrives as 161, and
            // 161 & 0x7f is 33.
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* answer = reinterpret_cast<const xcb_client_message_event_t*>(event);
                if (waiting && answer->data.data32[0] == ping && answer->data.data32[1] == sequence) {
                    const std::int64_t answeredNs = nowNs();
                    const std::int64_t waited = answeredNs - waitingSinceNs_.load();
                    if (waited > longestNs_.load())
                        longestNs_ = waited;
                    waitingSinceNs_ = 0;
                    waiting = false;
                    ++answers_;
                    // Counted from the answer, not from the sending, so a slow window gets the
                    // same pause before the next ping.
                    nextSendNs = answeredNs + kIntervalNs;
                }
            }
            std::free(event);
        }
        // A broken connection would make every poll return at once, so the loop ends here.
        if (xcb_connection_has_error(connection))
            break;
    }
    xcb_disconnect(connection);
}
