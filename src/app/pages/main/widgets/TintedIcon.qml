import QtQuick
import Qt5Compat.GraphicalEffects
import VelmoProxy

// A picture of the asset folder drawn in one colour (its shapes keep their outline and transparency).
Item {
    id: root

    // Relative to the asset folder: "images/icon_explain.svg".
    property string source
    property color color: "#FFFFFF"

    implicitWidth: 16
    implicitHeight: 16

    Image {
        id: picture

        anchors.fill: parent
        source: root.source ? Assets.url(root.source) : ""
        sourceSize: Qt.size(root.width, root.height)
        fillMode: Image.PreserveAspectFit
        visible: false
    }

    ColorOverlay {
        objectName: "tintedIconOverlay"
        anchors.fill: parent
        source: picture
        color: root.color
    }
}
