import QtQuick
import VelmoProxy

// The frame of the management sheet's two dialogs, which rise from the bottom of the line panel like a
// sheet: the panel's background with rounded top corners and square bottom ones inside a thin outline,
// the title row with its back arrow, the caller's body, and the button band with "Cancel" and
// "Confirm". The back arrow and "Cancel" close the dialog; "Confirm" is the caller's.
FocusScope {
    id: root

    property string title
    default property alias body: bodyHolder.data
    // What a screen reader calls the dialog.
    readonly property string accessibleTitle: title

    signal confirmed

    // The field of a body takes the keyboard as soon as the dialog opens.
    focus: true
    implicitHeight: column.implicitHeight

    // A rectangle taller than the frame, cut at the frame's bottom, leaves only the top corners round.
    Item {
        anchors.fill: parent
        clip: true

        Rectangle {
            objectName: "dialogFrameBackground"
            width: parent.width
            height: parent.height + radius
            radius: 16
            color: Theme.panelBackground
            border.width: 1
            border.color: Theme.boxBackground
        }
    }

    Column {
        id: column

        width: parent.width

        Item {
            width: parent.width
            height: Math.max(backArrow.height, titleText.height) + 48

            TapDetector {
                id: backArrow

                objectName: "dialogBackArrow"
                x: 24
                anchors.verticalCenter: parent.verticalCenter
                width: 16
                height: 16
                action: () => DialogUtil.closeTopmost()
                accessibleName: qsTr("Back")

                Image {
                    anchors.fill: parent
                    source: Assets.url("images/icon_nav_back.png")
                    sourceSize: Qt.size(16, 16)
                    fillMode: Image.PreserveAspectFit
                }
            }

            Text {
                id: titleText

                objectName: "dialogTitle"
                anchors.left: backArrow.right
                anchors.leftMargin: 8
                anchors.right: parent.right
                anchors.rightMargin: 24
                anchors.verticalCenter: parent.verticalCenter
                text: root.title
                textFormat: Text.PlainText
                Accessible.role: Accessible.Heading
                Accessible.name: text
                color: "#FFFFFF"
                font.pixelSize: 16
                font.weight: Font.Medium
                elide: Text.ElideRight
            }
        }

        FocusScope {
            id: bodyHolder

            x: 24
            width: parent.width - 48
            height: childrenRect.height
            focus: true
        }

        Rectangle {
            objectName: "dialogButtonBand"
            width: parent.width
            height: 40 + 48
            color: Theme.boxBackground

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 24
                y: 24
                spacing: 16

                CancelButton {
                    objectName: "dialogCancelButton"
                    width: 100
                    height: 40
                    text: qsTr("Cancel")
                    action: () => DialogUtil.closeTopmost()
                }

                ConfirmButton {
                    objectName: "dialogConfirmButton"
                    width: 100
                    height: 40
                    text: qsTr("Confirm")
                    action: () => root.confirmed()
                }
            }
        }
    }
}
