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
        text: qsTr("No available line resources at the moment.<br>Please go to "
                   + "<a href=\"login\">VelmoProxy</a>"
                   + "\u2019s dashboard to add or purchase")
        textFormat: Text.StyledText
        color: Theme.valueText
        linkColor: Theme.link
        font.pixelSize: 12
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap

        onLinkActivated: Commons.gotoLogin()

        Accessible.role: Accessible.StaticText
        Accessible.name: qsTr("No available line resources at the moment. Please go to VelmoProxy\u2019s dashboard to add or purchase")

        // Only for the pointer's shape over the link; the text itself takes the clicks.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.NoButton
            cursorShape: message.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
        }
    }

    // The link inside the text, for the keyboard and for a screen reader; the pointer uses the text's
    // own link.
    Item {
        id: link

        objectName: "emptyLinesLink"
        anchors.fill: message
        activeFocusOnTab: true
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
                Commons.gotoLogin();
                event.accepted = true;
            }
        }
        Accessible.role: Accessible.Link
        Accessible.name: qsTr("VelmoProxy\u2019s dashboard")
        Accessible.onPressAction: Commons.gotoLogin()

        Rectangle {
            anchors.fill: parent
            anchors.margins: -(Theme.focusFrameWidth + 1)
            radius: 4
            color: "transparent"
            border.width: Theme.focusFrameWidth
            border.color: Theme.focusFrame
            visible: link.activeFocus
        }
    }
}
