import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// The root application: the window, the theme, the page stack of the routes and the overlay layer.
// The screens are laid out for 1280 x 900. A window made smaller to fit a small display shows the whole
// layout scaled down uniformly: Qt Quick draws the scaled items itself (text from its glyphs, pictures
// filtered), so nothing is a blurred copy, and the pointer lands where it is drawn. Never scaled up: a
// larger window (maximised) gives the layout more room instead.
ApplicationWindow {
    id: app

    // What a screen item needs to draw an offscreen texture at the size it is shown.
    readonly property real contentScale: width > 0 && height > 0
                                         ? Math.min(1, width / Theme.layoutWidth, height / Theme.layoutHeight)
                                         : 1

    objectName: "myApp"
    // The window preparation shows the window once it is sized, placed and styled.
    visible: false
    width: Theme.layoutWidth
    height: Theme.layoutHeight
    title: qsTr("VelmoProxy Manager")
    // A plain value: the style would otherwise bind the window colour to the palette.
    color: "transparent"

    // Pixel sizes throughout, so the operating system's text-size setting changes nothing.
    font.pixelSize: Theme.textButtonPixelSize
    font.weight: Font.Normal

    palette.window: Theme.pageBackground
    palette.windowText: Theme.textButtonText
    palette.buttonText: Theme.textButtonText
    // Controls get no press or hover overlay and no background of the style's own; the screens draw
    // their own. Progress indicators take the accent.
    palette.button: "transparent"
    palette.mid: "transparent"
    palette.midlight: "transparent"
    palette.light: "transparent"
    palette.dark: Theme.progressIndicator

    Item {
        id: scaledContent

        objectName: "scaledContent"
        width: app.width / app.contentScale
        height: app.height / app.contentScale
        scale: app.contentScale
        transformOrigin: Item.TopLeft

        StackView {
            id: routeStack

            objectName: "routeStack"
            anchors.fill: parent

            pushEnter: Transition {
                NumberAnimation { property: "x"; from: routeStack.width; to: 0; duration: 250; easing.type: Easing.OutCubic }
            }
            pushExit: Transition {
                NumberAnimation { property: "x"; from: 0; to: -routeStack.width / 3; duration: 250; easing.type: Easing.OutCubic }
            }
            popEnter: Transition {
                NumberAnimation { property: "x"; from: -routeStack.width / 3; to: 0; duration: 250; easing.type: Easing.OutCubic }
            }
            popExit: Transition {
                NumberAnimation { property: "x"; from: 0; to: routeStack.width; duration: 250; easing.type: Easing.OutCubic }
            }

            Component.onCompleted: Router.enterInitialRoute()
        }

        OverlayLayer {
            anchors.fill: parent
            z: 1
        }
    }

    Connections {
        target: Router

        function onEntered(page, animated) {
            routeStack.push(page, {}, animated ? StackView.Transition : StackView.Immediate)
        }
        function onLeft(name, result) {
            routeStack.pop()
        }
    }
}
