import QtQuick
import VelmoProxy

// The top of the console: the connect button, the connection state with its running time, and the
// exit IP with its location.
Item {
    id: root

    objectName: "statusPanel"
    implicitHeight: 180

    readonly property int connectState: AccelerateService.connectState

    Image {
        objectName: "statusPanelBackground"
        anchors.fill: parent
        source: Assets.url("images/main_status_bg.webp")
        // The picture has the panel's round corners itself; a mask over it would cost a layer and a
        // shader of its own on every frame the connect button animates.
        fillMode: Image.PreserveAspectCrop
        Accessible.ignored: true
    }

    Row {
        x: 20
        y: 35
        width: parent.width - 20 - 24
        height: parent.height - 35 - 35
        spacing: 18

        ConnectStatusBall {
            objectName: "connectButton"
            anchors.verticalCenter: parent.verticalCenter
            connectState: root.connectState
            onTapped: MainPageActions.toggleConnection()
        }

        Item {
            width: parent.width - x
            height: parent.height

            Row {
                objectName: "statusTitleRow"
                y: 10
                height: 24
                spacing: 6

                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Current Status")
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                    color: "#FFFFFF"
                    font.pixelSize: 16
                    font.weight: Font.Medium
                }

                InfoTooltip {
                    objectName: "statusExplainTooltip"
                    anchors.verticalCenter: parent.verticalCenter
                    message: qsTr("Click the button on the left to connect or disconnect")

                    ExplainIcon {}
                }
            }

            Row {
                objectName: "statusInfoRow"
                anchors.bottom: parent.bottom
                anchors.bottomMargin: 10

                ConnectionStatusBlock {
                    anchors.verticalCenter: parent.verticalCenter
                    connectState: root.connectState
                }

                Item {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24 + 1 + 24
                    height: 27

                    Rectangle {
                        objectName: "statusDivider"
                        x: 24
                        width: 1
                        height: 27
                        color: Theme.borderMedium
                    }
                }

                ExitAddressBlock {
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
    }
}
