import QtQuick
import VelmoProxy

// The right region of the main page: the status panel above the tools panel, between two decorations,
// and above them the notice of a network lock that blocks all traffic while no connection runs.
// In management mode it is veiled and takes no pointer input at all, so neither its buttons nor its
// tooltips can be used until the mode ends.
Item {
    id: root

    objectName: "mainConsole"

    readonly property bool isVeiled: MainController.isManageMode

    StretchedDecoration {
        anchors.top: parent.top
        source: Assets.url("images/main_console_decoration_top.webp")
    }

    StretchedDecoration {
        anchors.bottom: parent.bottom
        source: Assets.url("images/main_console_decoration_bottom.webp")
    }

    // In the space above the status panel, which it leaves where it is.
    NetworkLockNotice {
        x: 82
        y: 12
        width: parent.width - 2 * 82
        enabled: !root.isVeiled
    }

    Column {
        anchors.fill: parent
        anchors.margins: 82
        spacing: 20
        enabled: !root.isVeiled

        StatusPanel {
            width: parent.width
        }

        ToolsPanel {
            width: parent.width
        }
    }

    Rectangle {
        objectName: "mainConsoleVeil"
        anchors.fill: parent
        color: Theme.dimming
        visible: root.isVeiled

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            onWheel: wheel => wheel.accepted = true
        }
    }
}
