import QtQuick

// A text cursor of its own for the group name editor: a bar 2 x 20 in the accent colour, shown for
// 500 ms and hidden for 500 ms, starting shown. It keeps its space while hidden. Hiding it (visible:
// false) lets it blink on unseen; removing it stops the blinking for good. Unseen, its colour stays
// put, so the phase goes on without asking the window for a frame.
Rectangle {
    id: root

    property bool isOn: true

    width: 2
    height: 20
    color: isOn && visible ? "#9540FF" : "transparent"

    Timer {
        id: blink

        objectName: "blinkingCursorTimer"
        interval: 500
        repeat: true
        // Taken off the screen, the cursor stops at once rather than when it is finally deleted.
        running: root.parent !== null
        onTriggered: root.isOn = !root.isOn
    }

    Component.onDestruction: blink.stop()
}
