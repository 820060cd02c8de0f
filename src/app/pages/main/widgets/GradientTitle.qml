import QtQuick
import Qt5Compat.GraphicalEffects

// The product name as the caption bar and the drawer show it: weight 600, painted left to right from
// pale violet through white to grey.
Item {
    id: root

    property alias text: label.text
    property alias pixelSize: label.font.pixelSize
    // The height of a line in pixels; the font's own when 0.
    property real lineHeight: 0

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
        visible: false
    }

    LinearGradient {
        anchors.fill: label
        source: label
        start: Qt.point(0, 0)
        end: Qt.point(label.width, 0)
        gradient: Gradient {
            GradientStop {
                position: 0.15
                color: "#E7D4FF"
            }
            GradientStop {
                position: 0.53
                color: "#FFFFFF"
            }
            GradientStop {
                position: 1.0
                color: "#999999"
            }
        }
    }
}
