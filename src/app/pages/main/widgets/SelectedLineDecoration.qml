import QtQuick
import VelmoProxy

// The chosen row's look in the normal mode: a diagonal gradient from the box colour (kept up to a
// third of the way) to a deep violet, inside a 1-wide accent line drawn just outside the row's edge.
Item {
    Canvas {
        objectName: "selectedLineGradient"
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const context = getContext("2d");
            context.reset();
            const gradient = context.createLinearGradient(0, 0, width, height);
            gradient.addColorStop(0, "#2C2A2E");
            gradient.addColorStop(0.32, "#2C2A2E");
            gradient.addColorStop(1, "#3D186F");
            context.fillStyle = gradient;
            context.beginPath();
            context.roundedRect(0, 0, width, height, 8, 8);
            context.fill();
        }
    }

    Rectangle {
        objectName: "selectedLineBorder"
        anchors.fill: parent
        anchors.margins: -1
        radius: 9
        color: "transparent"
        border.width: 1
        border.color: Theme.accent
    }
}
