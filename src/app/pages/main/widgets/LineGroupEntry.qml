import QtQuick
import VelmoProxy

// A group's entry in the line list: its header at the top of the group's frame. The group's rows, while
// it is open, are the entries that follow it.
//
//     LineGroupEntry { group: model.group; isExpanded: model.expanded; closesFrame: model.lastInGroup }
Item {
    id: root

    // The LineGroup shown.
    property var group
    property bool isExpanded: false
    // Whether the frame ends below the header: the group is closed or has no lines.
    property bool closesFrame: true
    property bool isManageMode: false
    property var selectedLineIds: []

    readonly property var groupId: group ? group.id : null

    objectName: "lineGroupPanel"
    implicitHeight: header.height

    Accessible.role: Accessible.ListItem
    Accessible.name: group ? group.name : ""

    LineGroupFrame {
        anchors.fill: parent
        opensBelow: !root.closesFrame
    }

    LineGroupHeader {
        id: header

        width: root.width
        group: root.group
        isExpanded: root.isExpanded
        isManageMode: root.isManageMode
        tickStatus: root.isManageMode ? LineGroupActions.groupStatus(root.selectedLineIds, root.group) : "none"
    }
}
