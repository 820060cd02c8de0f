import QtQuick
import Qt5Compat.GraphicalEffects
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
    layer.effect: OpacityMask {
        maskSource: Rectangle {
            width: pane.width
            height: pane.height
            radius: pane.radius
        }
    }

    Column {
        id: column

        width: parent.width
    }
}
