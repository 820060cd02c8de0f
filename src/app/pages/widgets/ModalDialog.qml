import QtQuick
import VelmoProxy

// One open dialog over the whole window: the dimming layer and, on it, the dialog box with its content,
// centred unless the dialog asked to stand against an edge (a sheet rising from the bottom, say). It is
// modal: nothing behind it reacts to the pointer or the keyboard, and neither a click outside the box
// nor Escape closes it; only the dialog's own actions do (through DialogUtil).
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
    Keys.onPressed: event => event.accepted = true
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

        Loader {
            id: body

            anchors.fill: parent
            focus: true

            Component.onCompleted: setSource(root.contentSource, root.contentProperties)
        }
    }
}
