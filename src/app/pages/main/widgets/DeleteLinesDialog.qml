import QtQuick
import VelmoProxy

// Asks before the ticked lines are taken out of their groups; "Confirm" closes it with yes.
LineManageDialogFrame {
    objectName: "deleteLinesDialog"
    title: "Delete"
    onConfirmed: DialogUtil.closeTopmost(true)

    Text {
        objectName: "deleteLinesText"
        width: parent.width
        bottomPadding: 24
        text: "Are you sure you want to delete this line resource? (After deletion, this line resource will "
              + "still be retained in your IP list on the VelmoProxy website.)"
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
}
