import QtQuick
import VelmoProxy

// Starts the latency test of all lines and shows the measured latency of the selected line.
ToolCard {
    id: root

    objectName: "latencyCard"

    readonly property bool isTesting: MainController.isTestingDelay

    Item {
        anchors.fill: parent
        anchors.margins: 20

        Row {
            spacing: 8

            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Latency")
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: "#FFFFFF"
                font.pixelSize: 16
                font.weight: Font.Medium
            }

            InfoTooltip {
                id: explain

                objectName: "latencyExplainTooltip"
                anchors.verticalCenter: parent.verticalCenter
                message: qsTr("Click to start latency test for all added IPs (results sorted in ascending order).")

                ExplainIcon {}
            }
        }

        Item {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: testButton.height

            Text {
                objectName: "latencyText"
                anchors.left: parent.left
                anchors.right: testButton.left
                anchors.verticalCenter: parent.verticalCenter
                text: LineGroupActions.selectedLineLatencyText(MainController.selectedLine)
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                color: "#FFFFFF"
                font.pixelSize: 16
                font.weight: Font.Medium
                elide: Text.ElideRight
            }

            TapDetector {
                id: testButton

                objectName: "latencyTestButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 100
                height: 28
                // No action while a test runs: the arrow shows and a click cannot start a second test.
                action: root.isTesting ? null : () => MainController.startLatencyTest()
                accessibleName: testLabel.text
                // The tooltip's explanation, which the pointer alone opens.
                accessibleDescription: root.isTesting ? qsTr("Testing") : explain.message
                focusFrameRadius: height / 2

                // The outline lies outside the fill's edge.
                Rectangle {
                    anchors.fill: parent
                    anchors.margins: -1
                    radius: height / 2
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.accentHovered
                }

                Rectangle {
                    objectName: "latencyTestButtonFill"
                    anchors.fill: parent
                    radius: Math.min(75, height / 2)
                    color: testButton.hovered || testButton.pressed ? Theme.accent : Theme.accentDeep

                    Row {
                        anchors.centerIn: parent
                        spacing: 6

                        Text {
                            id: testLabel

                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Test")
                            color: "#FFFFFF"
                            font.pixelSize: 14
                        }

                        Image {
                            objectName: "latencyTestingIcon"
                            anchors.verticalCenter: parent.verticalCenter
                            visible: root.isTesting
                            width: 12
                            height: 12
                            sourceSize: Qt.size(24, 24)
                            source: Assets.url("images/icon_testing_delay.webp")
                            rotation: visible ? 360 * MainController.testDelayController : 0
                        }
                    }
                }
            }
        }
    }
}
