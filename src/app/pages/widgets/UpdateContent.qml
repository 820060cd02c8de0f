import QtQuick
import QtQuick.Controls.Basic

import VelmoProxy

// The body of the update prompt: the offered version and its release notes, scrolling once they
// are taller than the prompt allows.
Flickable {
    id: root

    required property string version
    required property string content

    objectName: "updateContent"
    // The wide dialog's width less its margins; the dialog stretches the content to its own width.
    implicitWidth: 432
    implicitHeight: Math.min(column.implicitHeight, 364)
    contentWidth: width
    contentHeight: column.implicitHeight
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBar {
        objectName: "updateContentScrollBar"
        width: 4
        padding: 0
        policy: root.contentHeight > root.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        contentItem: Rectangle {
            implicitWidth: 4
            radius: 2
            color: Theme.borderLight
        }
    }

    Accessible.role: Accessible.StaticText
    Accessible.name: qsTr("Latest Version:") + " " + version
    Accessible.description: content

    Column {
        id: column

        // Always clear of the scrollbar: making room only once it shows would change the wrapping,
        // and with it whether it shows.
        width: root.width - 8

        Row {
            spacing: 8

            Text {
                objectName: "updateVersionLabel"
                text: qsTr("Latest Version:")
                color: Theme.valueText
                font.pixelSize: 14
            }
            Text {
                objectName: "updateVersionText"
                text: root.version
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.pixelSize: 14
            }
        }

        Item {
            width: 1
            height: 16
        }

        Text {
            objectName: "updateNotesLabel"
            text: qsTr("What's New:")
            color: Theme.valueText
            font.pixelSize: 14
        }

        Item {
            width: 1
            height: 8
        }

        Text {
            objectName: "updateNotesText"
            width: parent.width
            // Plain: the notes come from the network, and rich text could pull in remote pictures.
            text: root.content
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: 14
            wrapMode: Text.Wrap
        }
    }
}
