import QtQuick
import VelmoProxy

// The exit IP address and its location in the status panel; "-" for a value the lookup did not give.
Item {
    objectName: "exitAddressBlock"
    width: lines.width
    height: 60

    Accessible.role: Accessible.StaticText
    Accessible.name: ipAddressLabel.text + ipAddressValue.text
    Accessible.description: locationLabel.text + locationValue.text

    Column {
        id: lines

        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Row {
            spacing: 4

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                sourceSize: Qt.size(32, 32)
                source: Assets.url("images/main_status_ip_address.webp")
            }

            Row {
                anchors.verticalCenter: parent.verticalCenter

                Text {
                    id: ipAddressLabel

                    objectName: "ipAddressLabel"
                    text: qsTr("IP Address: ")
                    color: Theme.labelText
                    font.pixelSize: 12
                }

                Text {
                    id: ipAddressValue

                    objectName: "ipAddressValue"
                    text: UserService.ipAddress ? UserService.ipAddress : "-"
                    textFormat: Text.PlainText
                    color: Theme.valueText
                    font.pixelSize: 12
                }
            }
        }

        Row {
            spacing: 4

            Image {
                width: 16
                height: 16
                sourceSize: Qt.size(32, 32)
                source: Assets.url("images/main_status_location.webp")
            }

            Row {
                Text {
                    id: locationLabel

                    objectName: "locationLabel"
                    text: qsTr("Location: ")
                    color: Theme.labelText
                    font.pixelSize: 12
                }

                Text {
                    id: locationValue

                    objectName: "locationValue"
                    width: Math.min(implicitWidth, 200)
                    text: UserService.region ? UserService.region : "-"
                    textFormat: Text.PlainText
                    color: Theme.valueText
                    font.pixelSize: 12
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }
            }
        }
    }
}
