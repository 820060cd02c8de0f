import QtQuick
import VelmoProxy

// One open dialog over the whole window: the dimming layer and, on it, the dialog box with its content,
// centred unless the dialog asked to stand against an edge (a sheet rising from the bottom, say). It is
// modal: nothing behind it reacts to the pointer or the keyboard, and neither a click outside the box
// nor Escape closes it; only the dialog's own actions do (through DialogUtil). It takes the keyboard
// while open, and Tab and Shift+Tab go round its own controls only.
FocusScope {
    id: root

    required property int dialogId
    required property real maxWidth
    required property url contentSource
    required property var contentProperties
    required property bool closing
    // Qt.AlignmentFlag bits: where the box stands in the window.
    required property int alignment
    // The content paints its own background and corners; the box adds none.
    required property bool contentDrawsFrame

    property bool shown: false
    // Whatever had the keyboard before, to give it back once the dialog is closed.
    property Item focusBefore: null

    // What the dialog's controls look for to keep Tab inside it.
    readonly property bool isModalDialog: true

    function holds(item) {
        for (let above = item; above; above = above.parent) {
            if (above === root)
                return true;
        }
        return false;
    }

    // Moves the keyboard from `from` to the next (or previous) control of this dialog, going round.
    function moveFocus(from, forward) {
        let next = from;
        for (let step = 0; step < 4096; ++step) {
            next = next.nextItemInFocusChain(forward);
            if (!next || next === from)
                return next === from;
            if (next !== root && holds(next)) {
                next.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason);
                return true;
            }
        }
        return false;
    }

    objectName: "modalDialog"
    anchors.fill: parent
    // Once closed, it lets the pointer through while it fades out.
    enabled: !closing
    opacity: shown && !closing ? 1 : 0
    visible: (shown && !closing) || opacity > 0

    Behavior on opacity {
        NumberAnimation {
            duration: 300
        }
    }

    Component.onCompleted: {
        focusBefore = Window.activeFocusItem;
        shown = true;
        forceActiveFocus();
    }
    onClosingChanged: {
        if (closing && focusBefore)
            focusBefore.forceActiveFocus();
    }

    // Every key the content leaves, Escape and Back among them, ends here; accepting the shortcut
    // override keeps the window's shortcuts from firing behind the dialog.
    Keys.onPressed: event => {
        if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab)
            moveFocus(root, event.key === Qt.Key_Tab && !(event.modifiers & Qt.ShiftModifier));
        event.accepted = true;
    }
    Keys.onShortcutOverride: event => event.accepted = true

    Rectangle {
        objectName: "dialogDimming"
        anchors.fill: parent
        color: Theme.dimming

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
    }

    Rectangle {
        objectName: "dialogBox"
        anchors.left: root.alignment & Qt.AlignLeft ? parent.left : undefined
        anchors.right: root.alignment & Qt.AlignRight ? parent.right : undefined
        anchors.horizontalCenter: root.alignment & Qt.AlignHCenter ? parent.horizontalCenter : undefined
        anchors.top: root.alignment & Qt.AlignTop ? parent.top : undefined
        anchors.bottom: root.alignment & Qt.AlignBottom ? parent.bottom : undefined
        anchors.verticalCenter: root.alignment & Qt.AlignVCenter ? parent.verticalCenter : undefined
        width: Math.min(root.maxWidth, root.width)
        height: Math.min(body.implicitHeight, root.height)
        radius: root.contentDrawsFrame ? 0 : 12
        color: root.contentDrawsFrame ? "transparent" : Theme.boxBackground

        Accessible.role: Accessible.Dialog
        Accessible.name: body.item && typeof body.item.accessibleTitle === "string" ? body.item.accessibleTitle : ""

        Loader {
            id: body

            anchors.fill: parent
            focus: true

            Component.onCompleted: setSource(root.contentSource, root.contentProperties)
        }
    }
}
