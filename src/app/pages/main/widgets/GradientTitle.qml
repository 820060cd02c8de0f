import QtQuick
import VelmoProxy

// The product name as the caption bar and the drawer show it: weight 600, painted left to right from
// pale violet through white to grey. A shader of our own paints the text's coverage with the gradient.
Item {
    id: root

    property alias text: label.text
    property alias pixelSize: label.font.pixelSize
    // The height of a line in pixels; the font's own when 0.
    property real lineHeight: 0
    // Device pixels per layout pixel: the window's own ratio, times MyApp's scale on a small display.
    readonly property real pixelScale: (Window.window && Window.window.contentScale ? Window.window.contentScale : 1)
                                       * Screen.devicePixelRatio

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Accessible.role: Accessible.StaticText
    Accessible.name: label.text

    Text {
        id: label

        textFormat: Text.PlainText
        font.weight: 600
        lineHeightMode: root.lineHeight > 0 ? Text.FixedHeight : Text.ProportionalHeight
        lineHeight: root.lineHeight > 0 ? root.lineHeight : 1
        verticalAlignment: Text.AlignVCenter
    }

    ShaderEffect {
        readonly property ShaderEffectSource source: ShaderEffectSource {
            sourceItem: label
            hideSource: true
            // The text drawn offscreen at the size it is shown, not shrunk from a larger bitmap.
            textureSize: Qt.size(Math.ceil(label.width * root.pixelScale), Math.ceil(label.height * root.pixelScale))
        }
        readonly property color color0: "#E7D4FF"
        readonly property color color1: "#FFFFFF"
        readonly property color color2: "#999999"
        readonly property real stop0: 0.15
        readonly property real stop1: 0.53
        readonly property real stop2: 1.0

        anchors.fill: label
        fragmentShader: "qrc:/shaders/gradient_text.frag.qsb"
    }
}
