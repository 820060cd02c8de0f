import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// The network lock, reached from the side drawer and left through its top bar. On Linux the client's
// own engine is the lock and the card holds its two choices; elsewhere the card tells how to switch on
// the operating system's own lock.
Page {
    id: root

    // Whether the engine's lock is offered instead of the operating system's option.
    property bool hasOwnLock: Qt.platform.os === "linux"

    objectName: "networkLockPage"
    implicitWidth: Theme.layoutWidth
    implicitHeight: Theme.layoutHeight
    title: qsTr("Network Lock")

    header: CommonAppBar {
        title: qsTr("Network Lock")
    }

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 24

        ToolCard {
            objectName: "networkLockCard"
            width: parent.width
            height: 200

            // The operating system's own option, where there is one to point to.
            Item {
                anchors.fill: parent
                visible: !root.hasOwnLock

                Text {
                    objectName: "networkLockInstructions"
                    x: 20
                    y: 20
                    width: parent.width - 40
                    text: qsTr("1. Go to the \"VPN Settings\" page\n\n2. Enable the \"Always On VPN\" and \"Block All Connections Without VPN\" options")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    textFormat: Text.PlainText
                    color: Theme.valueText
                    font.pixelSize: 14
                    wrapMode: Text.Wrap
                }

                ConfirmButton {
                    objectName: "vpnSettingButton"
                    x: 20
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 20
                    text: qsTr("VPN Setting")
                    // The system's VPN settings open through an Android intent; the desktop has no such
                    // page, so the click completes at once and nothing changes.
                    action: () => {}
                }
            }

            // The engine's own lock, chosen here and sent with every connection.
            Column {
                objectName: "networkLockChoices"
                x: 20
                y: 20
                width: parent.width - 40
                spacing: 24
                visible: root.hasOwnLock

                NetworkLockSwitch {
                    id: lockSwitch

                    objectName: "networkLockSwitch"
                    width: parent.width
                    text: qsTr("Block all traffic while the connection is down")
                    description: qsTr("From your next connection on, nothing leaves this computer outside the line until you disconnect, even when the line drops or the app closes.")
                    checked: NetworkLockService.networkLock
                    onToggled: NetworkLockService.networkLock = checked
                }

                NetworkLockSwitch {
                    objectName: "allowLanSwitch"
                    width: parent.width
                    // It only matters while the lock is chosen.
                    enabled: lockSwitch.checked
                    opacity: enabled ? 1 : 0.5
                    text: qsTr("Allow local network devices")
                    description: qsTr("Printers, shared folders and other devices on your local network stay reachable while traffic is blocked.")
                    checked: NetworkLockService.allowLan
                    onToggled: NetworkLockService.allowLan = checked
                }
            }
        }

        Row {
            objectName: "networkLockNotice"
            width: parent.width
            spacing: 4

            Image {
                width: 20
                height: 20
                sourceSize: Qt.size(40, 40)
                source: Assets.url("images/icon_notice.webp")
            }

            Text {
                objectName: "networkLockNoticeText"
                width: parent.width - 20 - parent.spacing
                text: qsTr("If either option is missing, it means this feature is unavailable on your device. Once enabled, it will block local traffic if the connection is lost to ensure data security.")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                color: Theme.labelText
                font.pixelSize: 12
                font.weight: Font.Medium
                wrapMode: Text.Wrap
            }
        }
    }
}
