import QtQuick
import VelmoProxy

// One group of the line list: its header and, while expanded, one row per line in the group's order.
//
//     LineGroupPanel { width: list.width; group: model.group; lines: model.lines; isExpanded: ... }
//
// The panel reads the main controller's selection once for all its rows, so that a change of it costs
// each row a comparison, not a look-up of its own.
Rectangle {
    id: root

    // The LineGroup shown (the groups model's "group" role) and its LineListModel ("lines" role).
    property var group
    property var lines: null
    property bool isExpanded: false

    readonly property var groupId: group ? group.id : null
    readonly property bool isManageMode: MainController.isManageMode
    readonly property var selectedLineIds: MainController.selectedLineIds

    // The line's id when the line lies in this group, else null: a row then only compares it with its
    // own id.
    function idInGroup(line) {
        return line !== null && line !== undefined && line.groupId === groupId ? line.id : null;
    }

    objectName: "lineGroupPanel"
    implicitHeight: header.height + (rows.count > 0 ? rowColumn.height + 12 : 0)
    color: "transparent"
    radius: 12
    border.width: 1
    border.color: Theme.borderDark

    Accessible.role: Accessible.ListItem
    Accessible.name: group ? group.name : ""

    LineGroupHeader {
        id: header

        width: root.width
        group: root.group
        isExpanded: root.isExpanded
        isManageMode: root.isManageMode
        tickStatus: root.isManageMode ? LineGroupActions.groupStatus(root.selectedLineIds, root.group) : "none"
    }

    Column {
        id: rowColumn

        readonly property var selectedLineId: root.idInGroup(MainController.selectedLine)
        readonly property var focusedLineId: root.idInGroup(MainController.manageFocusedLine)
        readonly property var tickedLineIds: root.isManageMode
                                             ? LineGroupActions.tickedLineIds(root.selectedLineIds, root.groupId)
                                             : ({})

        x: 12
        y: header.height
        width: root.width - 2 * 12
        spacing: 4

        Repeater {
            id: rows

            // A closed group builds no rows at all.
            model: root.isExpanded ? root.lines : null

            LineRow {
                width: rowColumn.width
                isManageMode: root.isManageMode
                selectedLineId: rowColumn.selectedLineId
                focusedLineId: rowColumn.focusedLineId
                tickedLineIds: rowColumn.tickedLineIds
            }
        }
    }
}
