import QtQuick
import VelmoProxy

// One row of a side drawer pane, 52 high: an optional icon, the text and, at the right end, a 16 x 16
// picture or a version badge. Without an action it only shows: no hover, no click, the arrow cursor.
TapDetector {
    id: item

    property string text
    property color textColor: "#FFFFFF"
    // Pictures relative to the asset folder; no icon when empty.
    property string icon
    property string trailingIcon: "images/icon_next.webp"
    // Shown instead of the trailing picture when not empty.
    property string badgeText

    width: parent ? parent.width : 0
    implicitHeight: 52
    focusFrameRadius: 0
    accessibleRole: hasAction ? Accessible.Button : Accessible.StaticText
    accessibleName: text
    accessibleDescription: badgeText

    Rectangle {
        objectName: "drawerMenuItemFill"
        anchors.fill: parent
        color: item.hovered || item.pressed ? "#4A4750" : "transparent"

        Row {
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Image {
                width: 16
                height: 16
                anchors.verticalCenter: parent.verticalCenter
                sourceSize: Qt.size(16, 16)
                fillMode: Image.PreserveAspectFit
                source: item.icon ? Assets.url(item.icon) : ""
                visible: item.icon !== ""
                Accessible.ignored: true
            }

            Text {
                objectName: "drawerMenuItemText"
                anchors.verticalCenter: parent.verticalCenter
                text: item.text
                textFormat: Text.PlainText
                color: item.textColor
                font.pixelSize: 14
            }
        }

        Image {
            objectName: "drawerMenuItemTrailing"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            sourceSize: Qt.size(16, 16)
            fillMode: Image.PreserveAspectFit
            source: Assets.url(item.trailingIcon)
            visible: item.badgeText === ""
        }

        Rectangle {
            objectName: "drawerVersionBadge"
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 50
            height: 20
            radius: 10
            color: Theme.accent
            visible: item.badgeText !== ""

            Text {
                objectName: "drawerVersionBadgeText"
                anchors.centerIn: parent
                text: item.badgeText
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.pixelSize: 12
                font.weight: Font.Medium
            }
        }
    }
}
