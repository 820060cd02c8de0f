import QtQuick
import VelmoProxy

// The action bar of the management mode, shown while at least one line is ticked: leave the mode,
// delete the ticked lines, or (from two on) merge them into a new group. The merge dialog's text
// starts empty with each sheet and stays while the sheet is shown.
Rectangle {
    id: root

    objectName: "lineManageBottomSheet"
    implicitHeight: 40 + 48
    color: Theme.boxBackground

    Component.onCompleted: LineManageSheetActions.startSheet()

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 24
        y: 24
        spacing: 16

        CancelButton {
            objectName: "sheetCancelButton"
            width: 100
            height: 40
            text: qsTr("Cancel")
            action: () => MainController.closeManageMode()
        }

        LineManageMenuItem {
            objectName: "sheetDeleteButton"
            text: qsTr("Delete")
            icon: "images/icon_delete.webp"
            action: () => LineManageSheetActions.startDelete()
        }

        LineManageMenuItem {
            objectName: "sheetMergeButton"
            visible: MainController.selectedLineIds.length >= 2
            text: qsTr("Merge")
            icon: "images/icon_merge.webp"
            action: () => LineManageSheetActions.startMerge()
        }
    }
}
