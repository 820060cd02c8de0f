import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// The only screen of normal use. While the client may be used from the current region it shows the
// main content; otherwise the unavailable-region panel takes the whole page, caption bar included.
// Its first drawing looks up the services, which creates them (their onInit runs then).
Page {
    objectName: "mainPage"
    implicitWidth: Theme.layoutWidth
    implicitHeight: Theme.layoutHeight

    readonly property QtObject controller: MainController
    readonly property QtObject userService: UserService
    readonly property QtObject accelerateService: AccelerateService
    readonly property QtObject lineManageService: LineManageService

    Loader {
        objectName: "mainPageContent"
        anchors.fill: parent
        sourceComponent: UserService.isServiceAvailable ? mainContent : serviceUnavailable
    }

    Component {
        id: mainContent

        Item {
            objectName: "mainContent"

            Column {
                anchors.fill: parent
                // Behind the open drawer nothing takes the keyboard or a screen reader's press.
                enabled: !drawer.isOpen

                MainCaptionBar {
                    id: captionBar

                    width: parent.width
                    showCustomButtons: true
                    onMenuPressed: drawer.open()
                }

                Row {
                    width: parent.width
                    height: parent.height - y

                    LineResourcesPanel {
                        width: 413
                        height: parent.height
                    }

                    MainConsole {
                        width: parent.width - x
                        height: parent.height
                    }
                }
            }

            MainDrawer {
                id: drawer

                // The keyboard goes back to the menu button, where the drawer was opened.
                onClosed: captionBar.focusMenuButton()
            }
        }
    }

    Component {
        id: serviceUnavailable

        UnavailableRegionPanel {}
    }
}
