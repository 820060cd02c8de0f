import QtQuick
import VelmoProxy

// A coloured dot and a short text: a row's latency or why its line cannot be used.
Row {
    id: root

    property color dotColor
    property string text

    spacing: 4

    Rectangle {
        objectName: "statusTipDot"
        anchors.verticalCenter: parent.verticalCenter
        width: 6
        height: 6
        radius: 3
        color: root.dotColor
    }

    Text {
        objectName: "statusTipText"
        anchors.verticalCenter: parent.verticalCenter
        text: root.text
        textFormat: Text.PlainText
        color: Theme.valueText
        font.pixelSize: 12
    }
}
