import QtQuick
import VelmoProxy

// The top bar of a page over the main page: a back arrow, the title and a close cross. Both controls
// close the page; its route completes with AppBarBackOption back or close.
Rectangle {
    id: root

    property string title

    objectName: "commonAppBar"
    implicitWidth: Theme.layoutWidth
    implicitHeight: 70
    color: "#020204"

    TapDetector {
        objectName: "appBarBackButton"
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        padding: 20
        action: () => Router.back(AppBarBackOption.Back)
        accessibleName: qsTr("Back")

        Image {
            width: 16
            height: 16
            sourceSize: Qt.size(32, 32)
            source: Assets.url("images/icon_nav_back.png")
        }
    }

    Text {
        objectName: "appBarTitle"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, 263)
        text: root.title
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 16
        font.weight: Font.Medium
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 1
        elide: Text.ElideRight
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }

    TapDetector {
        objectName: "appBarCloseButton"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        padding: 20
        action: () => Router.back(AppBarBackOption.Close)
        accessibleName: qsTr("Close")

        Image {
            width: 16
            height: 16
            sourceSize: Qt.size(32, 32)
            source: Assets.url("images/icon_close.webp")
        }
    }
}
