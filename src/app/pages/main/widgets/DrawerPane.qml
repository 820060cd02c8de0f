import QtQuick
import VelmoProxy

// A pane of the side drawer: its rows one under another, on a box with round corners that also clip
// the rows' hover fill.
Rectangle {
    id: pane

    default property alias rows: column.data

    implicitHeight: column.implicitHeight
    radius: 12
    color: "#2C2A2E"
    layer.enabled: true
    layer.effect: ShaderEffect {
        readonly property size boxSize: Qt.size(pane.width, pane.height)
        readonly property real radius: pane.radius

        fragmentShader: "qrc:/shaders/rounded_clip.frag.qsb"
    }

    Column {
        id: column

        width: parent.width
    }
}
