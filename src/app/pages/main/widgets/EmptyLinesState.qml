import QtQuick
import VelmoProxy

// What the line list shows before the first group: where to get line resources, with the website's
// name as a link to its login page.
Item {
    id: root

    objectName: "emptyLinesState"

    Text {
        id: message

        objectName: "emptyLinesText"
        anchors.verticalCenter: parent.verticalCenter
        x: 40
        width: parent.width - 80
        text: "No available line resources at the moment.<br>Please go to "
              + "<a href=\"login\">VelmoProxy</a>"
              + "\u2019s dashboard to add or purchase"
        textFormat: Text.StyledText
        color: Theme.valueText
        linkColor: Theme.link
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap

        onLinkActivated: Commons.gotoLogin()

        // Only for the pointer's shape over the link; the text itself takes the clicks.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: message.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }
}
