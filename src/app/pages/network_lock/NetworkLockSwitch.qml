import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// One settings row of the network lock: its label with one line below saying what it does, and the
// switch at the right end. The whole row is the control: a click on the label toggles it as a click on
// the switch does, Tab reaches it and Space toggles it, and a screen reader reads the label as its name
// and the line below as its description.
Switch {
    id: control

    property string description

    padding: 0
    spacing: 16
    rightPadding: indicator.width + spacing
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true

    Accessible.name: text
    Accessible.description: description
    Accessible.checkable: true
    Accessible.checked: checked

    indicator: Rectangle {
        objectName: control.objectName + "Track"
        x: control.width - width
        y: (control.height - height) / 2
        width: 40
        height: 22
        radius: height / 2
        color: control.checked ? (control.hovered ? Theme.accentHovered : Theme.accent) : Theme.borderLight

        Rectangle {
            objectName: control.objectName + "Knob"
            x: control.checked ? parent.width - width - 3 : 3
            anchors.verticalCenter: parent.verticalCenter
            width: 16
            height: 16
            radius: 8
            color: "#FFFFFF"

            Behavior on x {
                NumberAnimation {
                    duration: 120
                }
            }
        }
    }

    contentItem: Column {
        spacing: 4

        Text {
            objectName: control.objectName + "Label"
            width: parent.width
            text: control.text
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: 14
            font.weight: Font.Medium
            wrapMode: Text.Wrap
        }

        Text {
            objectName: control.objectName + "Description"
            width: parent.width
            text: control.description
            textFormat: Text.PlainText
            color: Theme.labelText
            font.pixelSize: 12
            wrapMode: Text.Wrap
        }
    }

    // As every control of the client shows that it has the keyboard: a frame just outside its edge.
    Rectangle {
        objectName: control.objectName + "FocusFrame"
        anchors.fill: parent
        anchors.margins: -(Theme.focusFrameWidth + 1)
        radius: 4 + Theme.focusFrameWidth + 1
        color: "transparent"
        border.width: Theme.focusFrameWidth
        border.color: Theme.focusFrame
        visible: control.visualFocus
    }
}
