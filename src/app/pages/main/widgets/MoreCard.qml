import QtQuick
import VelmoProxy

// Advertises the seller's purchase page beside the latency card.
ToolCard {
    objectName: "moreCard"

    Item {
        anchors.fill: parent
        anchors.leftMargin: 20
        anchors.topMargin: 20
        anchors.bottomMargin: 20
        anchors.rightMargin: 14

        Item {
            anchors.left: parent.left
            anchors.right: parent.right
            height: Math.max(moreTitle.height + 1, buyNow.height)

            Text {
                id: moreTitle

                text: qsTr("More")
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: "#FFFFFF"
                font.pixelSize: 16
                font.weight: Font.Medium
            }

            HoverBox {
                id: buyNow

                objectName: "moreBuyNowLink"
                anchors.right: parent.right

                TapDetector {
                    objectName: "moreBuyNowButton"
                    action: () => Commons.gotoBuy()
                    accessibleName: buyNowLabel.text

                    Column {
                        spacing: 4

                        Row {
                            anchors.horizontalCenter: parent.horizontalCenter
                            spacing: 6

                            Text {
                                id: buyNowLabel

                                anchors.verticalCenter: parent.verticalCenter
                                text: qsTr("Buy now")
                                color: Theme.link
                                // 12.73 logical pixels: a pixel size can only be whole, a point size
                                // need not be.
                                font.pointSize: 12.73 * 72 / (Screen.logicalPixelDensity * 25.4)
                            }

                            Image {
                                anchors.verticalCenter: parent.verticalCenter
                                width: 12
                                height: 12
                                sourceSize: Qt.size(24, 24)
                                source: Assets.url("images/more_buy_now_arrow.webp")
                            }
                        }

                        Rectangle {
                            objectName: "moreBuyNowUnderline"
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: 70
                            height: 1
                            color: buyNow.hovered ? Theme.link : "transparent"
                        }
                    }
                }
            }
        }

        Text {
            objectName: "moreCardText"
            anchors.bottom: parent.bottom
            width: parent.width
            text: qsTr("Unlock more efficient and stable line resources with \nexclusive discounts, available only on the VelmoProxy \nwebsite!")
            Accessible.role: Accessible.StaticText
            Accessible.name: text
            textFormat: Text.PlainText
            color: Theme.valueText
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }
}
