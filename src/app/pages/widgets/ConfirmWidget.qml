import QtQuick
import VelmoProxy

// A confirmation dialog's body: an optional title, the caller's content and the button row (cancel,
// when there is one, then confirm). Presses go back to DialogUtil, which runs the caller's actions.
Item {
    id: root

    required property int dialogId
    // A string, or null for the narrow form without a title.
    property var title: null
    required property url contentComponent
    required property var contentProperties
    // A string, or null for a dialog with the confirm button only.
    property var cancelText: null
    required property string confirmText
    required property real cancelWidth
    required property real confirmWidth
    required property real buttonHeight

    readonly property bool hasTitle: typeof title === "string"
    readonly property bool hasCancel: typeof cancelText === "string"
    // What a screen reader calls the dialog.
    readonly property string accessibleTitle: hasTitle ? title : ""

    objectName: "confirmWidget"
    implicitHeight: column.implicitHeight

    Column {
        id: column

        width: root.width

        Item {
            width: parent.width
            height: titleText.height + 24
            visible: root.hasTitle

            Text {
                id: titleText

                objectName: "dialogTitle"
                x: 24
                y: 24
                width: parent.width - 48
                height: Math.max(32, implicitHeight)
                text: root.hasTitle ? root.title : ""
                textFormat: Text.PlainText
                color: "#FFFFFF"
                font.pixelSize: 16
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignLeft
                verticalAlignment: Text.AlignVCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
                Accessible.ignored: !root.hasTitle
            }
        }

        Item {
            width: parent.width
            height: content.height + 48

            Loader {
                id: content

                objectName: "dialogContent"
                x: 24
                y: 24
                width: parent.width - 48

                Component.onCompleted: setSource(root.contentComponent, root.contentProperties)
            }
        }

        Item {
            width: parent.width
            height: root.buttonHeight + 48

            Row {
                anchors.right: parent.right
                anchors.rightMargin: 24
                y: 24
                spacing: 16

                CancelButton {
                    objectName: "dialogCancelButton"
                    visible: root.hasCancel
                    // The caller's width, or more where the label needs it ("Reauthorization").
                    width: Math.max(root.cancelWidth, fittingWidth)
                    height: root.buttonHeight
                    text: root.hasCancel ? root.cancelText : ""
                    action: () => DialogUtil.pressCancel(root.dialogId)
                }

                ConfirmButton {
                    objectName: "dialogConfirmButton"
                    width: Math.max(root.confirmWidth, fittingWidth)
                    height: root.buttonHeight
                    text: root.confirmText
                    action: () => DialogUtil.pressConfirm(root.dialogId)
                }
            }
        }
    }
}
