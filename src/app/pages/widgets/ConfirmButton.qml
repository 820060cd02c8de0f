import QtQuick
import VelmoProxy

// The application's confirm button: a pill filled with the accent, its label in white medium weight.
// 100 x 40 unless the caller gives another size.
TapDetector {
    id: root

    property string text
    // The width at which the label fits whole, 12 clear of either rounded end.
    readonly property real fittingWidth: label.implicitWidth + 24

    implicitWidth: 100
    implicitHeight: 40
    accessibleName: text
    focusFrameRadius: height / 2

    Rectangle {
        objectName: "confirmButtonFill"
        anchors.fill: parent
        radius: height / 2
        color: root.hovered || root.pressed ? Theme.accentHovered : Theme.accent

        Text {
            id: label

            objectName: "confirmButtonLabel"
            anchors.fill: parent
            text: root.text
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: 14
            font.weight: Font.Medium
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
