import QtQuick
import VelmoProxy

// A pane of the side drawer: its rows one under another, on a box with round corners that also clip
// the rows' hover fill.
Rectangle {
    id: pane

    default property alias rows: column.data
    // Device pixels per layout pixel: the window's own ratio, times MyApp's scale on a small display.
    readonly property real pixelScale: (Window.window && Window.window.contentScale ? Window.window.contentScale : 1)
                                       * Screen.devicePixelRatio

    implicitHeight: column.implicitHeight
    radius: 12
    color: "#2C2A2E"
    layer.enabled: true
    // Drawn offscreen at the size it is shown, so that a scaled-down window does not shrink a bitmap of
    // the rows' text.
    layer.textureSize: Qt.size(Math.ceil(width * pixelScale), Math.ceil(height * pixelScale))
    layer.smooth: true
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
