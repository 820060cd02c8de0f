import QtQuick
import VelmoProxy

// A short notice near the top of the window: it slides down while it fades in, stays a moment and
// leaves the way it came. One at a time: show() while one is up replaces it at once. Outside its box
// the pointer reaches the window as if it were not there.
Item {
    id: root

    property string message
    property url iconSource

    // Runs the whole life of a toast from the start, dropping the one still shown.
    function show(text, toastType) {
        motion.stop();
        message = text;
        iconSource = ToastLoadingUtil.toastIcon(toastType);
        motion.start();
    }

    objectName: "toast"
    // A reader announces each notice as it appears.
    Accessible.role: Accessible.AlertMessage
    Accessible.name: message
    x: 709
    y: 0.7 * height
    width: box.width
    height: box.height
    opacity: 0
    visible: motion.running

    SequentialAnimation {
        id: motion

        ParallelAnimation {
            NumberAnimation {
                target: root
                property: "y"
                from: 0.7 * root.height
                to: 2.8 * root.height
                duration: 300
                // The CSS "ease" curve.
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.25, 0.1, 0.25, 1, 1, 1]
            }
            NumberAnimation {
                target: root
                property: "opacity"
                from: 0
                to: 1
                duration: 300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.25, 0.1, 0.25, 1, 1, 1]
            }
        }
        PauseAnimation {
            duration: 1500
        }
        // The entry played backwards: the same path, with the curve mirrored in time.
        ParallelAnimation {
            NumberAnimation {
                target: root
                property: "y"
                from: 2.8 * root.height
                to: 0.7 * root.height
                duration: 300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.75, 0, 0.75, 0.9, 1, 1]
            }
            NumberAnimation {
                target: root
                property: "opacity"
                from: 1
                to: 0
                duration: 300
                easing.type: Easing.BezierSpline
                easing.bezierCurve: [0.75, 0, 0.75, 0.9, 1, 1]
            }
        }
    }

    // The box's shadow, 6 px lower and softly spread.
    ShaderEffect {
        readonly property color color: Qt.rgba(0, 0, 0, 0.25)
        readonly property size boxSize: Qt.size(box.width, box.height)
        readonly property real radius: box.radius
        readonly property real sigma: 6
        readonly property real margin: 3 * sigma

        x: box.x - margin
        y: box.y - margin + 6
        width: box.width + 2 * margin
        height: box.height + 2 * margin
        fragmentShader: "qrc:/shaders/box_shadow.frag.qsb"
    }

    Rectangle {
        id: box

        objectName: "toastBox"
        width: 16 + 20 + 8 + label.width + 16
        height: Math.max(20, label.height) + 24
        radius: 8
        color: Theme.boxBackground
        border.width: 1
        border.color: Theme.borderLight

        // The box itself keeps its clicks; only the space around it lets them through.
        MouseArea {
            anchors.fill: parent
        }

        // Laid out by bindings rather than a Row, so that the size is right the moment the message
        // changes, before the entry animation reads it.
        Image {
            objectName: "toastIcon"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            width: 20
            height: 20
            sourceSize: Qt.size(20, 20)
            fillMode: Image.PreserveAspectFit
            source: root.iconSource
        }

        Text {
            id: label

            objectName: "toastMessage"
            x: 16 + 20 + 8
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, 249)
            text: root.message
            textFormat: Text.PlainText
            color: "#FFFFFF"
            font.pixelSize: 14
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
