#pragma once

#include "client_session.h"
#include "x_display.h"

#include <string>

// The client's main window as the scale benchmarks see it from outside: where on its fixed 1280 x 900
// layout a person finds what they click, and the steps every benchmark takes. Places are in window
// coordinates, read off the window as the client draws it.
namespace client_window {

// The line list's area below the list header (the empty state before the first group, then the groups).
constexpr WindowArea kListArea{24, 150, 365, 640};
// The first group's header, where a click opens or closes the group.
constexpr int kFirstGroupHeaderX = 120;
constexpr int kFirstGroupHeaderY = 172;
// The list below the first group's header, where its rows appear when it opens.
constexpr WindowArea kFirstGroupRowsArea{24, 215, 365, 575};
// The top of the list, where the first group's header appears once there is a group.
constexpr WindowArea kFirstGroupArea{24, 150, 365, 50};
// The caption bar's close button, which hides the window in the tray.
constexpr int kCloseButtonX = 1240;
constexpr int kCloseButtonY = 40;
// The import field and its "Import" button at the foot of the line list.
constexpr int kImportFieldX = 150;
constexpr int kImportFieldY = 855;
// The field's text right of where its cursor blinks when it is empty: the placeholder, then what was pasted.
constexpr WindowArea kImportFieldArea{60, 840, 220, 32};
constexpr int kImportButtonX = 349;
constexpr int kImportButtonY = 856;

// With VELMO_BENCH_PICTURES=FOLDER set, saves what the window shows as FOLDER/<name>.ppm, so that a person
// can check what a benchmark measured.
void savePicture(XDisplay& display, const ScreenWindow& window, const std::string& name);

// Waits (up to a minute) until the process shows a window of the client's size; fails otherwise.
ScreenWindow awaitMainWindow(XDisplay& display, client_session::Child& process, const char* what);

// Waits until the list has settled, clicks the first group's header and waits until the rows below it
// change; clicks again when the client kept answering for 5 s with nothing changed (a click lost while
// the list was still being built); fails after three clicks.
void toggleFirstGroup(XDisplay& display, const ScreenWindow& window);

// Waits until the area has looked the same for `quiet` (up to `limit`); false when it kept changing.
bool awaitStillArea(XDisplay& display, const ScreenWindow& window, const WindowArea& area,
                    std::chrono::milliseconds quiet, std::chrono::milliseconds limit);

} // namespace client_window
