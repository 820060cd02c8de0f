import QtQuick
import VelmoProxy

// Asks before the ticked lines are taken out of their groups; "Confirm" closes it with yes.
LineManageDialogFrame {
    objectName: "deleteLinesDialog"
    title: qsTr("Delete")
    onConfirmed: DialogUtil.closeTopmost(true)

    Text {
        objectName: "deleteLinesText"
        width: parent.width
        bottomPadding: 24
        text: qsTr("Are you sure you want to delete this line resource? (After deletion, this line resource will "
                   + "still be retained in your IP list on the VelmoProxy website.)")
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 14
        wrapMode: Text.Wrap
    }
}
