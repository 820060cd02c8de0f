import QtQuick
import VelmoProxy

// A caption bar button: a 16 x 16 icon in a 32 x 32 square, white while the pointer is over it and
// light grey otherwise. A shortcut button is a circle with an outline that fills while hovered or
// pressed; a window button has neither.
HoverBox {
    id: box

    property string icon
    property bool isShortcut: false
    property var action: null
    // What a screen reader calls the button: it shows only an icon.
    property string accessibleName

    // Gives the button the keyboard, as Tab would.
    function takeKeyboard(reason) {
        tap.forceActiveFocus(reason);
    }

    TapDetector {
        id: tap

        width: 32
        height: 32
        action: box.action
        accessibleName: box.accessibleName
        focusFrameRadius: box.isShortcut ? width / 2 : 0

        Rectangle {
            objectName: "captionButtonFill"
            anchors.fill: parent
            radius: box.isShortcut ? width / 2 : 0
            color: box.isShortcut && (tap.hovered || tap.pressed) ? "#2C2A2E" : "transparent"
            border.width: box.isShortcut ? 1 : 0
            border.color: "#4A4750"

            TintedIcon {
                objectName: "captionButtonIcon"
                x: 8
                y: 8
                width: 16
                height: 16
                source: box.icon
                color: box.hovered ? "#FFFFFF" : "#C9C8CC"
            }
        }
    }
}
