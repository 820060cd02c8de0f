import QtQuick
import VelmoProxy

// A 24 x 24 round button around a 16 x 16 icon; under the pointer its fill turns light grey and, when
// `outlined`, shows a thin outline. The fill is named after the button: "<objectName>Fill".
TapDetector {
    id: root

    // Relative to the asset folder.
    property string icon
    property color restColor: "transparent"
    property bool outlined: false

    readonly property bool isLit: hovered || pressed

    implicitWidth: 24
    implicitHeight: 24
    focusFrameRadius: width / 2

    Rectangle {
        objectName: root.objectName + "Fill"
        anchors.fill: parent
        radius: width / 2
        color: root.isLit ? Theme.borderLight : root.restColor
        border.width: root.outlined && root.isLit ? 0.5 : 0
        border.color: Theme.borderMedium

        Image {
            anchors.centerIn: parent
            width: 16
            height: 16
            source: root.icon ? Assets.url(root.icon) : ""
            sourceSize: Qt.size(16, 16)
            fillMode: Image.PreserveAspectFit
        }
    }
}
