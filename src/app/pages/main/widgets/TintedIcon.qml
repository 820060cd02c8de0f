import QtQuick
import VelmoProxy

// A picture of the asset folder drawn in one colour (its shapes keep their outline and transparency).
// A shader of our own does the tinting: the picture is its texture as it stands, with no offscreen pass.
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

    ShaderEffect {
        objectName: "tintedIconOverlay"

        readonly property Image source: picture
        readonly property color color: root.color

        anchors.fill: parent
        fragmentShader: "qrc:/shaders/tint.frag.qsb"
    }
}
