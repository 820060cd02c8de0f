import QtQuick
import VelmoProxy

// One open dialog over the whole window: the dimming layer and, centred on it, the dialog box with its
// content. It is modal: nothing behind it reacts to the pointer or the keyboard, and neither a click
// outside the box nor Escape closes it; only the dialog's own actions do (through DialogUtil).
FocusScope {
    id: root

    required property int dialogId
    required property real maxWidth
    required property url contentSource
    required property var contentProperties
    required property bool closing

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
        anchors.centerIn: parent
        width: Math.min(root.maxWidth, root.width)
        height: Math.min(body.implicitHeight, root.height)
        radius: 12
        color: Theme.boxBackground

        Loader {
            id: body

            anchors.fill: parent
            focus: true

            Component.onCompleted: setSource(root.contentSource, root.contentProperties)
        }
    }
}
