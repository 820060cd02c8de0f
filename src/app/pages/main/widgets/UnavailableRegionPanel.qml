import QtQuick
import VelmoProxy

// Replaces the whole main page while the exit-IP lookup says the client may not be used from here:
// a caption bar without the custom buttons, the message, and a retry of the lookup.
Item {
    objectName: "unavailableRegionPanel"

    Column {
        anchors.fill: parent

        MainCaptionBar {
            width: parent.width
            showCustomButtons: false
        }

        Item {
            width: parent.width
            height: parent.height - y

            StretchedDecoration {
                anchors.top: parent.top
                source: Assets.url("images/main_console_decoration_top.webp")
            }

            StretchedDecoration {
                anchors.bottom: parent.bottom
                source: Assets.url("images/main_console_decoration_bottom.webp")
            }

            Column {
                anchors.centerIn: parent
                spacing: 24

                Text {
                    objectName: "unavailableRegionText"
                    anchors.horizontalCenter: parent.horizontalCenter
                    topPadding: 8
                    bottomPadding: 8
                    text: qsTr("Sorry, this software is currently unavailable in your region")
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                    color: "#FFFFFF"
                    font.pixelSize: 16
                    horizontalAlignment: Text.AlignHCenter
                }

                TapDetector {
                    id: retry

                    objectName: "tryAgainButton"
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 139
                    height: 40
                    action: () => MainPageActions.retryRegionLookup()
                    accessibleName: retryLabel.text
                    focusFrameRadius: height / 2

                    Rectangle {
                        objectName: "tryAgainFill"
                        anchors.fill: parent
                        radius: Math.min(50, height / 2)
                        color: retry.hovered || retry.pressed ? Theme.accentHovered : Theme.accent

                        Row {
                            anchors.centerIn: parent
                            spacing: 8

                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 16
                                height: 16
                                sourceSize: Qt.size(32, 32)
                                source: Assets.url("images/icon_refresh_ip.webp")
                            }

                            Text {
                                id: retryLabel

                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("Try Again")
                                color: "#FFFFFF"
                                font.pixelSize: 14
                                font.weight: Font.Medium
                            }
                        }
                    }
                }
            }
        }
    }
}
