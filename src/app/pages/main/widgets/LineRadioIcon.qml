import QtQuick
import VelmoProxy

// The radio mark of a usable row in the normal mode: a filled accent circle with a white dot for the
// chosen line, an empty dark circle with a grey outline for the others.
Rectangle {
    property bool selected: false

    width: 16
    height: 16
    radius: 8
    color: selected ? Theme.accent : Theme.boxBackground
    border.width: selected ? 0 : 1
    border.color: Theme.labelText

    Rectangle {
        objectName: "lineRadioDot"
        anchors.centerIn: parent
        width: 6
        height: 6
        radius: 3
        color: "#FFFFFF"
        visible: parent.selected
    }
}
