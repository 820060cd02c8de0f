import QtQuick
import VelmoProxy

// Tells that the engine's network lock holds while no connection runs, so nothing leaves the computer,
// and offers the two ways out: connecting through the selected line, or turning the lock off (which
// releases it). Shown only while that is so.
Rectangle {
    id: root

    objectName: "networkLockBlockedNotice"
    visible: NetworkLockService.isBlockingWithoutTunnel
    implicitHeight: 58
    radius: 12
    color: Theme.boxBackground
    border.width: 1
    border.color: Theme.accent

    Accessible.role: Accessible.AlertMessage
    Accessible.name: message.text

    Image {
        id: icon

        x: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        sourceSize: Qt.size(40, 40)
        source: Assets.url("images/icon_notice.webp")
        Accessible.ignored: true
    }

    Text {
        id: message

        objectName: "networkLockBlockedMessage"
        anchors.left: icon.right
        anchors.leftMargin: 8
        anchors.right: buttons.left
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Network lock is on: traffic is blocked until you connect")
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 14
        font.weight: Font.Medium
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    Row {
        id: buttons

        anchors.right: parent.right
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        ConfirmButton {
            objectName: "networkLockConnectButton"
            width: Math.max(100, fittingWidth)
            text: qsTr("Connect")
            action: () => MainPageActions.toggleConnection()
        }

        CancelButton {
            objectName: "networkLockTurnOffButton"
            width: Math.max(100, fittingWidth)
            text: qsTr("Turn Off Lock")
            action: () => NetworkLockService.turnOff()
        }
    }
}
