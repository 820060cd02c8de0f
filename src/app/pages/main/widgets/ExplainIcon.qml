import QtQuick
import VelmoProxy

// The explain icon that the status and tools panels anchor their tooltips to: white while hovered,
// grey otherwise, the colour moving over 400 ms.
HoverBox {
    id: box

    TintedIcon {
        objectName: "explainIconPicture"
        width: 20
        height: 20
        source: "images/icon_explain.svg"
        color: box.hovered ? "#FFFFFF" : "#77767E"

        Behavior on color {
            ColorAnimation {
                duration: 400
            }
        }
    }
}
