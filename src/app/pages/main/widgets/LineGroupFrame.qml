import QtQuick
import VelmoProxy

// The part of a group's frame (a 1-wide outline with corners of radius 12 around the header and the
// open group's rows) that one entry of the line list covers: the whole frame for a lone header, the top
// with its round corners, the sides, or the bottom with its round corners. The pieces of a group's
// entries join into one outline.
Item {
    // Whether the group's frame goes on above or below this entry.
    property bool opensAbove: false
    property bool opensBelow: false

    objectName: "lineGroupFrame"
    // Only a piece needs cutting; a lone header shows the whole outline.
    clip: opensAbove || opensBelow

    Rectangle {
        objectName: "lineGroupFrameShape"
        // Far enough past a cut edge that its corners stay out of sight.
        y: parent.opensAbove ? -2 * radius : 0
        width: parent.width
        height: parent.height - y + (parent.opensBelow ? 2 * radius : 0)
        color: "transparent"
        radius: 12
        border.width: 1
        border.color: Theme.borderDark
    }
}
