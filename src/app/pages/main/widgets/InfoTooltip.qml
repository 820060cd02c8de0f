import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Shapes
import VelmoProxy

// A dark speech bubble with `message`, attached to the anchor given as the tooltip's child:
//
//     InfoTooltip { message: "..."; ExplainIcon {} }
//
// The bubble opens while the pointer is over the anchor and on a tap on it; a tap outside it closes
// it. It lies above everything else in the window without dimming or blocking it: above the anchor,
// centred on it, its arrow pointing down, or below with the arrow up where there is no room above;
// shifted sideways as far as needed to stay inside the window.
//
// The anchor is a control for the keyboard too: Tab reaches it, Enter or Space opens the bubble, and
// Escape or the keyboard moving on closes it. A screen reader hears the message with the anchor.
Item {
    id: root

    property string message
    default property alias anchorContent: anchorHolder.data
    readonly property bool isOpen: bubble.visible

    readonly property int arrowWidth: 15
    readonly property int arrowHeight: 10

    implicitWidth: anchorHolder.childrenRect.width
    implicitHeight: anchorHolder.childrenRect.height

    TapDetector {
        id: anchorButton

        objectName: "infoTooltipAnchor"
        anchors.fill: parent
        action: () => bubble.open()
        accessibleName: root.message
        focusFrameRadius: width / 2

        Keys.onEscapePressed: event => {
            event.accepted = bubble.visible;
            bubble.close();
        }

        Item {
            id: anchorHolder

            width: root.width
            height: root.height

            // Above the tap area, which would otherwise take the hover first. A touch screen's tap is
            // no hover: its bubble stays until a tap elsewhere.
            HoverHandler {
                acceptedDevices: PointerDevice.Mouse | PointerDevice.TouchPad
                onHoveredChanged: hovered ? bubble.open() : bubble.close()
            }
        }
    }

    Connections {
        target: anchorButton

        function onActiveFocusChanged() {
            if (!anchorButton.activeFocus)
                bubble.close();
        }
    }

    Popup {
        id: bubble

        // How much smaller than designed the window shows the layout (the popup lives in the window's
        // own layer, outside the scaled layout), and the anchor's place in the window, both taken when
        // the bubble opens. The placement below is in window pixels; the bubble is drawn at the
        // layout's scale.
        property real layoutScale: 1
        property rect anchorRect
        readonly property real windowWidth: root.Window.width
        readonly property real boxWidth: box.width * layoutScale
        readonly property bool isBelow: anchorRect.y < (box.height + root.arrowHeight) * layoutScale
        readonly property real windowX: Math.max(0, Math.min(anchorRect.x + (anchorRect.width - boxWidth) / 2,
                                                             windowWidth - boxWidth))

        function place() {
            const topLeft = root.mapToItem(null, 0, 0);
            const bottomRight = root.mapToItem(null, root.width, root.height);
            anchorRect = Qt.rect(topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y);
            layoutScale = root.width > 0 ? anchorRect.width / root.width : 1;
        }

        objectName: "infoTooltipPopup"
        // In the anchor's own coordinates, which the layout's scale maps to the window.
        x: (windowX - anchorRect.x) / layoutScale
        y: isBelow ? root.height : -(box.height + root.arrowHeight)
        scale: layoutScale
        transformOrigin: Popup.TopLeft
        padding: 0
        modal: false
        dim: false
        focus: false
        closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape
        background: null
        onAboutToShow: place()

        contentItem: Item {
            implicitWidth: box.width
            implicitHeight: box.height + root.arrowHeight

            Rectangle {
                id: box

                objectName: "infoTooltipBubble"
                y: bubble.isBelow ? root.arrowHeight : 0
                width: text.width + 32
                height: text.height + 16
                radius: 44
                color: "#2C2A2E"

                Text {
                    id: text

                    objectName: "infoTooltipText"
                    x: 16
                    y: 8
                    width: Math.min(implicitWidth, 0.8 * bubble.windowWidth / bubble.layoutScale - 32)
                    text: root.message
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: "#FFFFFF"
                    font.pixelSize: 12
                }
            }

            Shape {
                id: arrow

                readonly property bool pointsUp: bubble.isBelow
                readonly property real tipY: pointsUp ? 0 : height
                readonly property real baseY: pointsUp ? height : 0

                objectName: "infoTooltipArrow"
                // Under the anchor's centre, as far as the bubble reaches.
                x: Math.max(0, Math.min((bubble.anchorRect.x + bubble.anchorRect.width / 2 - bubble.windowX)
                                        / bubble.layoutScale - width / 2, box.width - width))
                y: pointsUp ? 0 : box.height
                width: root.arrowWidth
                height: root.arrowHeight
                layer.enabled: true
                layer.samples: 4
                layer.smooth: true

                ShapePath {
                    fillColor: "#2C2A2E"
                    strokeColor: "transparent"
                    startX: 0
                    startY: arrow.baseY

                    PathLine {
                        x: arrow.width / 2
                        y: arrow.tipY
                    }
                    PathLine {
                        x: arrow.width
                        y: arrow.baseY
                    }
                    PathLine {
                        x: 0
                        y: arrow.baseY
                    }
                }
            }
        }
    }
}
