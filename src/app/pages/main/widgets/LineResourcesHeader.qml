import QtQuick
import VelmoProxy

// The line panel's header: the title, the refresh of every line's information (management mode only),
// and at the right end the button that enters the management mode or, inside it, leaves it. Without
// any group there is nothing to manage, so the right end stays empty.
Item {
    id: root

    property bool hasGroups: false

    implicitHeight: 24

    Row {
        x: 24
        height: parent.height
        spacing: 6

        Text {
            objectName: "lineResourcesTitle"
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Line Resources")
            textFormat: Text.PlainText
            Accessible.role: Accessible.Heading
            Accessible.name: text
            color: "#FFFFFF"
            font.pixelSize: 16
            font.weight: Font.Medium
        }

        RoundIconButton {
            objectName: "lineRefreshButton"
            visible: MainController.isManageMode
            icon: "images/icon_refresh.webp"
            outlined: true
            accessibleName: qsTr("Refresh all lines")
            action: () => MainController.startRefreshAllLines()
        }
    }

    RoundIconButton {
        objectName: "lineSettingsButton"
        anchors.right: parent.right
        anchors.rightMargin: 24
        visible: root.hasGroups && !MainController.isManageMode
        icon: "images/icon_setting.webp"
        restColor: Theme.boxBackground
        accessibleName: qsTr("Manage lines")
        action: () => MainController.toggleManageMode()
    }

    TapDetector {
        objectName: "lineCancelButton"
        anchors.right: parent.right
        anchors.rightMargin: 24
        visible: root.hasGroups && MainController.isManageMode
        width: 77
        height: 24
        accessibleName: cancelLabel.text
        focusFrameRadius: height / 2
        action: () => MainController.toggleManageMode()

        // Its hover tint is its own fill: it shows none.
        Rectangle {
            objectName: "lineCancelButtonFill"
            anchors.fill: parent
            radius: height / 2
            color: Theme.boxBackground
            border.width: 0.5
            border.color: Theme.borderMedium

            Row {
                anchors.centerIn: parent
                spacing: 4

                Image {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 16
                    height: 16
                    source: Assets.url("images/icon_setting.webp")
                    sourceSize: Qt.size(16, 16)
                    fillMode: Image.PreserveAspectFit
                }

                Text {
                    id: cancelLabel

                    objectName: "lineCancelButtonLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Cancel")
                    textFormat: Text.PlainText
                    color: Theme.valueText
                    font.pixelSize: 12
                }
            }
        }
    }
}
