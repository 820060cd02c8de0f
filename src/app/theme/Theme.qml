pragma Singleton

import QtQuick

// The client's look in one place: the theme of the root application and the recurring palette.
// Sizes are logical pixels of the 1280 x 900 layout; only a display too small for it sees the whole
// layout scaled down (MyApp), never single sizes.
QtObject {
    readonly property int layoutWidth: 1280
    readonly property int layoutHeight: 900

    // Root application theme.
    readonly property color pageBackground: "#010102"
    readonly property color progressIndicator: "#9540FF"
    readonly property color textCursor: "#9540FF"
    readonly property color textButtonText: "#FFFFFF"
    readonly property int textButtonPixelSize: 14
    readonly property int textButtonWeight: Font.Normal
    readonly property int textButtonPadding: 0
    readonly property int textInputPadding: 0
    // Each dialog draws its own panel; the frame around it shows nothing and keeps no distance
    // from the window's edges.
    readonly property color dialogBackground: "transparent"
    readonly property int dialogInset: 0

    // Recurring palette.
    readonly property color accent: "#9540FF"
    readonly property color accentHovered: "#7415E9" // hover and press
    readonly property color accentDeep: "#5C16B4"
    readonly property color link: "#BC86FF"
    readonly property color panelBackground: "#171717"
    readonly property color boxBackground: "#2C2A2E" // boxes and dialogs
    readonly property color borderDark: "#2A272E"
    readonly property color borderMedium: "#3D3942"
    readonly property color borderLight: "#4A4750"
    readonly property color valueText: "#CCCCCC"
    readonly property color labelText: "#7E7D85"
    readonly property color good: "#56E1A2" // good latency, connected
    readonly property color pending: "#FFB800" // connecting, closing
    readonly property color failure: "#FF7575"
    readonly property color dimming: "#7F000000" // black at alpha 127 of 255
    // The frame around whatever has the keyboard focus.
    readonly property color focusFrame: "#FFFFFF"
    readonly property int focusFrameWidth: 2
}
