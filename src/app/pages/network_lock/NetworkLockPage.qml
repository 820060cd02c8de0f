import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// Guidance for the operating system's network lock; reached only by its route name and left through
// its top bar.
Page {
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
