import QtQuick
import VelmoProxy

// The tick box of the management mode: dark with a grey outline for "none", accent with a tick for
// "all", accent with a white bar for "partial".
Rectangle {
    property string status: "none"

    width: 16
    height: 16
    radius: 4
    color: status === "none" ? Theme.boxBackground : Theme.accent
    border.width: status === "none" ? 1 : 0
    border.color: Theme.labelText

    Image {
        objectName: "manageCheckTick"
        anchors.fill: parent
        source: Assets.url("images/icon_checked.webp")
        sourceSize: Qt.size(16, 16)
        visible: parent.status === "all"
    }

    Rectangle {
        objectName: "manageCheckBar"
        anchors.centerIn: parent
        width: 6
        height: 2
        radius: 1
        color: "#FFFFFF"
        visible: parent.status === "partial"
    }
}
