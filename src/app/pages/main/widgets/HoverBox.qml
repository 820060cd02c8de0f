import QtQuick
import VelmoProxy

// Tracks whether the pointer is over its content, for the content's looks. The content reads the
// box's `hovered` and takes the clicks itself:
//
//     HoverBox { id: box; TintedIcon { color: box.hovered ? "#FFFFFF" : "#C9C8CC"; ... } }
//
// It takes the size of its content. The flag starts unset and is set by the first movement of the
// pointer inside the box; the pointer leaving clears it.
HoverRegion {
    implicitWidth: childrenRect.width
    implicitHeight: childrenRect.height
}
