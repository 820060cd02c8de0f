import QtQuick
import VelmoProxy

// Takes the place of the tools panel's two cards while the user has no line group at all.
ToolCard {
    objectName: "purchaseCard"
    height: 108

    Item {
        anchors.fill: parent
        anchors.margins: 20

        Text {
            text: qsTr("More")
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: "#FFFFFF"
            font.pixelSize: 16
            font.weight: Font.Medium
        }

        Item {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: Math.max(purchaseText.height, buyNow.height)

            Text {
                id: purchaseText

                objectName: "purchaseCardText"
                anchors.left: parent.left
                anchors.right: buyNow.left
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("Unlock more efficient and stable line resources with exclusive discounts, available only on the \nVelmoProxy website!")
                Accessible.role: Accessible.StaticText
                Accessible.name: text
                textFormat: Text.PlainText
                color: Theme.valueText
                font.pixelSize: 12
                wrapMode: Text.Wrap
            }

            TapDetector {
                id: buyNow

                objectName: "purchaseBuyNowButton"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 100
                height: 28
                action: () => Commons.gotoBuy()
                accessibleName: buyNowLabel.text
                focusFrameRadius: height / 2

                Rectangle {
                    objectName: "purchaseBuyNowFill"
                    anchors.fill: parent
                    radius: Math.min(59, height / 2)
                    color: buyNow.hovered || buyNow.pressed ? Theme.boxBackground : Theme.borderLight
                    border.width: buyNow.hovered || buyNow.pressed ? 1 : 0
                    border.color: Theme.borderLight

                    Row {
                        anchors.centerIn: parent
                        spacing: 6

                        Image {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 12
                            height: 12
                            sourceSize: Qt.size(24, 24)
                            source: Assets.url("images/main_console_buy_more.webp")
                        }

                        Text {
                            id: buyNowLabel

                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Buy now")
                            color: "#FFFFFF"
                            font.pixelSize: 12
                        }
                    }
                }
            }
        }
    }
}
