import QtQuick
import VelmoProxy

// The base of every clickable element: shows its child inside `padding` and runs `action` once when a
// press on the element is released without the pointer having moved in between. A long press counts;
// there is no double-click. Without an action the element still catches the pointer (nothing below
// reacts) but shows the arrow, no hover or press feedback, and does nothing.
//
//     TapDetector { action: () => controller.toggleConnection(); padding: 4; accessibleName: qsTr("Connect"); Image { ... } }
//
// The child keeps its own size and sets the element's implicit size; a child that should fill the
// element instead anchors to its parent.
//
// An element with an action is a control for everyone: Tab reaches it (a frame shows that it has the
// keyboard), Enter or Space runs the action, and a screen reader finds it under `accessibleRole` and
// `accessibleName` and can press it. An element without an action and without a name is hidden from the
// reader; its children still show through.
Item {
    id: root

    // A function, or null for an element that only shows.
    property var action: null
    property real padding: 0
    default property alias content: holder.data

    // What a screen reader calls the element and how it presents it.
    property string accessibleName
    property string accessibleDescription
    property int accessibleRole: Accessible.Button
    property bool checkable: false
    property bool checked: false
    // The list entries (group headers and line rows) are walked with the arrow keys as well.
    property bool isListEntry: false
    // The corner radius of the focus frame, to follow the element's own shape.
    property real focusFrameRadius: 4

    readonly property bool hasAction: typeof action === "function"
    // Feedback for the child's looks; both stay false without an action.
    readonly property bool hovered: hasAction && pointer.containsMouse
    readonly property bool pressed: hasAction && pointer.pressed

    function activate() {
        if (hasAction)
            action();
    }

    // The next or previous list entry in the keyboard's order, within the same list; it stops at either
    // end.
    function moveInList(forward) {
        const here = root.mapToItem(null, 0, 0).y;
        let next = root;
        for (let step = 0; step < 4096; ++step) {
            next = next.nextItemInFocusChain(forward);
            if (!next || next === root)
                return;
            if (next.isListEntry === true) {
                const there = next.mapToItem(null, 0, 0).y;
                if (forward ? there > here : there < here)
                    next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                return;
            }
        }
    }

    // Inside a dialog, Tab and Shift+Tab go round the dialog's own controls only.
    function moveFocus(forward) {
        for (let above = root.parent; above; above = above.parent) {
            if (above.isModalDialog === true)
                return above.moveFocus(root, forward);
        }
        return false;
    }

    // A control scrolled out of its list comes into view when it takes the keyboard.
    function bringIntoView() {
        for (let above = root.parent; above; above = above.parent) {
            if (above.flickableDirection !== undefined && above.contentItem) {
                const at = root.mapToItem(above.contentItem, 0, 0);
                if (at.y < above.contentY)
                    above.contentY = at.y;
                else if (at.y + root.height > above.contentY + above.height)
                    above.contentY = Math.min(at.y, at.y + root.height - above.height);
                return;
            }
        }
    }

    implicitWidth: holder.childrenRect.width + 2 * padding
    implicitHeight: holder.childrenRect.height + 2 * padding

    // A control keeps its place while it has the keyboard, even when its action pauses (a test running).
    activeFocusOnTab: (hasAction && enabled) || activeFocus
    onActiveFocusChanged: {
        if (activeFocus)
            bringIntoView();
    }

    Keys.onPressed: event => {
        switch (event.key) {
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Space:
            if (!event.isAutoRepeat && root.hasAction) {
                root.activate();
                event.accepted = true;
            }
            break;
        case Qt.Key_Up:
        case Qt.Key_Down:
            if (root.isListEntry) {
                root.moveInList(event.key === Qt.Key_Down);
                event.accepted = true;
            }
            break;
        case Qt.Key_Tab:
        case Qt.Key_Backtab:
            event.accepted = root.moveFocus(event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier));
            break;
        }
    }

    Accessible.role: accessibleRole
    Accessible.name: accessibleName
    Accessible.description: accessibleDescription
    Accessible.checkable: checkable
    Accessible.checked: checked
    Accessible.focusable: activeFocusOnTab
    Accessible.ignored: !hasAction && accessibleName === ""
    Accessible.onPressAction: activate()
    Accessible.onToggleAction: activate()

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

    // Outside the element's edge, so that it never covers the element's own outline or label.
    Rectangle {
        objectName: "focusFrame"
        anchors.fill: parent
        anchors.margins: -(Theme.focusFrameWidth + 1)
        radius: root.focusFrameRadius > 0 ? root.focusFrameRadius + Theme.focusFrameWidth + 1 : 0
        color: "transparent"
        border.width: Theme.focusFrameWidth
        border.color: Theme.focusFrame
        visible: root.activeFocus
    }
}
