import QtQuick

// The base of every clickable element: shows its child inside `padding` and runs `action` once when a
// press on the element is released without the pointer having moved in between. A long press counts;
// there is no double-click. Without an action the element still catches the pointer (nothing below
// reacts) but shows the arrow, no hover or press feedback, and does nothing.
//
//     TapDetector { action: () => controller.toggleConnection(); padding: 4; Image { ... } }
//
// The child keeps its own size and sets the element's implicit size; a child that should fill the
// element instead anchors to its parent.
Item {
    id: root

    // A function, or null for an element that only shows.
    property var action: null
    property real padding: 0
    default property alias content: holder.data

    readonly property bool hasAction: typeof action === "function"
    // Feedback for the child's looks; both stay false without an action.
    readonly property bool hovered: hasAction && pointer.containsMouse
    readonly property bool pressed: hasAction && pointer.pressed

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    // Under the child, so that a clickable element inside the child gets its own presses.
    MouseArea {
        id: pointer

        // Where the press happened, in scene coordinates, so that an element that scrolls under a
        // still pointer does not count as movement.
        property point pressedAt
        property bool moved: false

        objectName: "tapDetectorPointer"
        anchors.fill: parent
        hoverEnabled: root.hasAction
        cursorShape: root.hasAction ? Qt.PointingHandCursor : Qt.ArrowCursor

        function movedTo(mouse) {
            const at = mapToItem(null, mouse.x, mouse.y);
            return at.x !== pressedAt.x || at.y !== pressedAt.y;
        }

        onPressed: mouse => {
            pressedAt = mapToItem(null, mouse.x, mouse.y);
            moved = false;
        }
        onPositionChanged: mouse => {
            if (pressed && movedTo(mouse))
                moved = true;
        }
        // A view that takes the press over for scrolling ends it here, with no release.
        onCanceled: moved = true
        onReleased: mouse => {
            if (!moved && !movedTo(mouse) && root.hasAction)
                root.action();
        }
    }

    Item {
        id: holder

        x: root.padding
        y: root.padding
        width: Math.max(0, root.width - 2 * root.padding)
        height: Math.max(0, root.height - 2 * root.padding)
    }
}
