import QtQuick
import VelmoProxy

// An action of the management sheet in the look of the confirm button: an accent pill, 100 x 40,
// with its icon, a gap of 8 and its label in white, centred.
TapDetector {
    id: root

    property string text
    // Relative to the asset folder.
    property string icon

    implicitWidth: 100
    implicitHeight: 40
    accessibleName: text
    focusFrameRadius: height / 2

    Rectangle {
        objectName: "menuItemFill"
        anchors.fill: parent
        radius: height / 2
        color: root.hovered || root.pressed ? Theme.accentHovered : Theme.accent

        Row {
            anchors.centerIn: parent
            spacing: 8

            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                source: root.icon ? Assets.url(root.icon) : ""
                sourceSize: Qt.size(16, 16)
                fillMode: Image.PreserveAspectFit
            }

            Text {
                objectName: "menuItemLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: root.text
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.pixelSize: 14
                font.weight: Font.Medium
            }
        }
    }
}
