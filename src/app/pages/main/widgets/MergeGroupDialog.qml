import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// Asks for the name of the group the ticked lines are merged into. The name is checked only when
// "Confirm" is clicked, never while typing; the text stays with the sheet for the next opening.
LineManageDialogFrame {
    id: root

    readonly property TextInputController name: LineManageSheetActions.mergeNameController
    readonly property string errorText: LineManageSheetActions.mergeNameError
    readonly property bool hasError: errorText !== ""

    objectName: "mergeGroupDialog"
    title: qsTr("Merge into a new group")
    onConfirmed: LineManageSheetActions.confirmMerge()

    FocusScope {
        width: parent.width
        height: 113
        focus: true

        TextField {
            id: field

            objectName: "mergeGroupNameField"
            width: parent.width
            height: 48
            focus: true
            text: root.name.text
            onTextChanged: {
                if (root.name.text !== text)
                    root.name.text = text;
            }
            color: "#FFFFFF"
            font.pixelSize: 14
            leftPadding: 16
            rightPadding: 16
            topPadding: 0
            bottomPadding: 0
            verticalAlignment: TextInput.AlignVCenter
            selectByMouse: true
            selectionColor: Theme.accent
            selectedTextColor: "#FFFFFF"
            // Enter confirms, as "Confirm" does.
            onAccepted: LineManageSheetActions.confirmMerge()
            placeholderText: qsTr("Please set the group name")
            Accessible.name: placeholderText
            placeholderTextColor: Theme.borderLight

            background: Rectangle {
                objectName: "mergeGroupNameBox"
                radius: 8
                color: Theme.panelBackground
                border.width: 1
                border.color: root.hasError ? "#FF6561" : field.activeFocus ? Theme.accent : Theme.borderLight
            }
        }

        Text {
            objectName: "mergeGroupNameError"
            anchors.top: field.bottom
            anchors.topMargin: 8
            x: 16
            visible: root.hasError
            text: root.errorText
            textFormat: Text.PlainText
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
            color: "#FF6561"
            font.pixelSize: 12
        }
    }
}
