import QtQuick
import VelmoProxy

// The main page's side drawer: slides in over the page from the right edge, dimming the page, with the
// links to the seller's website, the running version, a manual update check and the network lock page.
// The page puts it last among its children; it covers the page and lets everything through while
// closed. Its content is built anew each time it opens. It closes by its close button, after a link or
// a page has been opened, or by a click on the dimmed page; the update check leaves it open, with its
// dialog over it. Escape closes it as well. Once closed it says so (`closed`), for the page to give the
// keyboard back to the control that opened it.
Item {
    id: root

    readonly property bool opened: isOpen
    property bool isOpen: false

    readonly property int panelWidth: 413
    readonly property int slideMs: 250

    function open() {
        isOpen = true;
    }

    function close() {
        if (!isOpen)
            return;
        isOpen = false;
        closed();
    }

    signal closed

    // Closes once the link's page has been handed to the browser.
    function openLink(openPage) {
        openPage();
        close();
    }

    // Closes, and puts the route's page over the main page.
    function openPage(route) {
        close();
        Router.push(route);
    }

    // How far the drawer is in: 0 closed, 1 open.
    property real slide: isOpen ? 1 : 0

    Behavior on slide {
        NumberAnimation {
            duration: root.slideMs
            easing.type: Easing.OutCubic
        }
    }

    objectName: "mainDrawer"
    anchors.fill: parent
    // Shown from the moment it opens, so that its panel is built and takes the keyboard at once.
    visible: isOpen || slide > 0

    Rectangle {
        objectName: "mainDrawerDimming"
        anchors.fill: parent
        color: Theme.dimming
        opacity: root.slide

        // Takes the page's clicks and hovers while the drawer is up.
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            onClicked: root.close()
        }
    }

    Loader {
        id: panel

        x: root.width - root.slide * width
        width: root.panelWidth
        height: root.height
        active: root.visible
        sourceComponent: drawerPanel
    }

    Component {
        id: drawerPanel

        Rectangle {
            objectName: "mainDrawerPanel"
            color: "#171717"

            Accessible.role: Accessible.Pane
            Accessible.name: qsTr("Menu")

            // Whatever in the drawer has the keyboard, Escape closes it.
            Keys.onEscapePressed: root.close()

            // The keyboard starts in the drawer once it is open.
            Component.onCompleted: {
                const first = nextItemInFocusChain(true);
                if (first)
                    first.forceActiveFocus(Qt.TabFocusReason);
            }

            // Nothing under the panel reacts to the pointer.
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
            }

            Column {
                width: parent.width

                Item {
                    objectName: "mainDrawerAppBar"
                    width: parent.width
                    height: 80

                    Row {
                        x: 24
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 8

                        Image {
                            width: 32
                            height: 32
                            anchors.verticalCenter: parent.verticalCenter
                            sourceSize: Qt.size(32, 32)
                            fillMode: Image.PreserveAspectFit
                            source: Assets.url("images/logo.webp")
                            Accessible.ignored: true
                        }

                        GradientTitle {
                            objectName: "mainDrawerTitle"
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("VelmoProxy Manager")
                            pixelSize: 16
                            lineHeight: 24
                        }
                    }

                    TapDetector {
                        objectName: "mainDrawerCloseButton"
                        anchors.right: parent.right
                        anchors.rightMargin: 24
                        anchors.verticalCenter: parent.verticalCenter
                        action: () => root.close()
                        accessibleName: qsTr("Close")

                        Image {
                            width: 16
                            height: 16
                            sourceSize: Qt.size(16, 16)
                            fillMode: Image.PreserveAspectFit
                            source: Assets.url("images/icon_close.webp")
                        }
                    }

                    Rectangle {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        height: 1
                        color: "#2C2A2E"
                    }
                }

                Item {
                    width: 1
                    height: 24
                }

                DrawerPane {
                    x: 24
                    width: parent.width - 48

                    DrawerMenuItem {
                        objectName: "drawerContactServiceItem"
                        text: qsTr("Online Customer Service")
                        icon: "images/menu_contact_service.webp"
                        trailingIcon: "images/icon_jump_website.webp"
                        action: () => root.openLink(() => Commons.contactService())
                    }
                    DrawerMenuItem {
                        objectName: "drawerFaqItem"
                        text: qsTr("FAQ")
                        icon: "images/menu_faq.webp"
                        trailingIcon: "images/icon_jump_website.webp"
                        action: () => root.openLink(() => Commons.openFaqPage())
                    }
                }

                Item {
                    width: 1
                    height: 20
                }

                DrawerPane {
                    x: 24
                    width: parent.width - 48

                    DrawerMenuItem {
                        objectName: "drawerCurrentVersionItem"
                        text: qsTr("Current Version")
                        textColor: "#CCCCCC"
                        badgeText: "V" + DeviceService.packageVersion
                    }
                    Rectangle {
                        objectName: "drawerDivider"
                        width: parent.width
                        height: 1
                        color: "#4A4750"
                    }
                    Item {
                        width: 1
                        height: 8
                    }
                    DrawerMenuItem {
                        objectName: "drawerCheckUpdatesItem"
                        text: qsTr("Check For Updates")
                        action: () => VersionCheckerUtil.checkUpdate()
                    }
                    DrawerMenuItem {
                        objectName: "drawerPrivacyPolicyItem"
                        text: qsTr("Privacy Policy")
                        trailingIcon: "images/icon_jump_website.webp"
                        action: () => root.openLink(() => Commons.openPrivacyPolicy())
                    }
                    DrawerMenuItem {
                        objectName: "drawerServiceAgreementItem"
                        text: qsTr("Service Agreement")
                        trailingIcon: "images/icon_jump_website.webp"
                        action: () => root.openLink(() => Commons.openUserAgreement())
                    }
                }

                Item {
                    width: 1
                    height: 20
                }

                DrawerPane {
                    x: 24
                    width: parent.width - 48

                    DrawerMenuItem {
                        objectName: "drawerNetworkLockItem"
                        text: qsTr("Network Lock")
                        action: () => root.openPage("/networkLock")
                    }
                }
            }
        }
    }
}
