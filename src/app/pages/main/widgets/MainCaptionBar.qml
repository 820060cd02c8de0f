import QtQuick
import VelmoProxy

// The window's own caption bar, the window having none from the system: the logo and the product name
// as the area by which the window is dragged (a double click there maximises or restores it), the
// shortcut buttons (buy, customer service, menu) when `showCustomButtons`, and the minimise and close
// buttons. Closing only hides the window, and the tray icon brings it back; without a tray to come back
// through it minimises instead.
Rectangle {
    id: root

    property bool showCustomButtons: true

    // The menu button's action; nothing happens without a handler.
    signal menuPressed

    // Gives the menu button the keyboard: where it comes back to once what the button opened closes.
    function focusMenuButton() {
        menuButton.takeKeyboard(Qt.OtherFocusReason);
    }

    implicitWidth: Theme.layoutWidth
    implicitHeight: 80
    color: "#171717"

    MouseArea {
        id: dragArea

        property point pressedAt
        property bool isDragging: false

        objectName: "captionDragArea"
        anchors.left: parent.left
        anchors.right: buttons.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom

        // The system moves the window from the first movement of a press on; a press that does not
        // move stays a click, so that a double click can reach onDoubleClicked.
        onPressed: mouse => {
            pressedAt = Qt.point(mouse.x, mouse.y);
            isDragging = false;
        }
        onPositionChanged: mouse => {
            if (pressed && !isDragging && (mouse.x !== pressedAt.x || mouse.y !== pressedAt.y)) {
                isDragging = true;
                WindowControl.startDragging();
            }
        }
        onDoubleClicked: WindowControl.isMaximized() ? WindowControl.unmaximize() : WindowControl.maximize()

        Row {
            x: 24
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            Image {
                objectName: "captionLogo"
                width: 36
                height: 36
                sourceSize: Qt.size(36, 36)
                fillMode: Image.PreserveAspectFit
                source: Assets.url("images/logo.webp")
                Accessible.ignored: true
            }

            GradientTitle {
                objectName: "captionProductName"
                anchors.verticalCenter: parent.verticalCenter
                text: qsTr("VelmoProxy Manager")
                pixelSize: 18
            }
        }
    }

    Row {
        id: buttons

        anchors.right: parent.right
        anchors.rightMargin: 24
        anchors.verticalCenter: parent.verticalCenter
        spacing: 20

        Row {
            spacing: 16
            visible: root.showCustomButtons

            CaptionButton {
                objectName: "captionBuyButton"
                isShortcut: true
                icon: "images/main_caption_bar_buy.svg"
                accessibleName: qsTr("Buy")
                action: () => Commons.gotoBuy()
            }
            CaptionButton {
                objectName: "captionContactServiceButton"
                isShortcut: true
                icon: "images/main_caption_bar_contact_service.svg"
                accessibleName: qsTr("Online Customer Service")
                action: () => Commons.contactService()
            }
            CaptionButton {
                id: menuButton

                objectName: "captionMenuButton"
                isShortcut: true
                icon: "images/main_caption_bar_menu.svg"
                accessibleName: qsTr("Menu")
                action: () => root.menuPressed()
            }
        }

        Row {
            spacing: 16

            CaptionButton {
                objectName: "captionMinimizeButton"
                icon: "images/main_caption_bar_minimize.svg"
                accessibleName: qsTr("Minimize")
                action: () => WindowControl.minimize()
            }
            CaptionButton {
                objectName: "captionCloseButton"
                icon: "images/main_caption_bar_close.svg"
                accessibleName: qsTr("Close")
                action: () => WindowControl.hideToTray()
            }
        }
    }

    Rectangle {
        objectName: "captionBottomBorder"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: "#2C2A2E"
    }
}
