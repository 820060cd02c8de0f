import QtQuick
import VelmoProxy

// The application's cancel button: a grey pill with its label in white; under the pointer it darkens
// inside a grey outline. 100 x 40 unless the caller gives another size.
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
        objectName: "cancelButtonFill"
        anchors.fill: parent
        radius: height / 2
        color: root.hovered || root.pressed ? Theme.boxBackground : Theme.borderLight
        border.width: root.hovered || root.pressed ? 1 : 0
        border.color: Theme.borderLight

        Text {
            id: label

            objectName: "cancelButtonLabel"
            anchors.fill: parent
            text: root.text
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: 14
            font.weight: Font.Normal
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
    }
}
