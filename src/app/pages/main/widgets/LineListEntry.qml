import QtQuick
import VelmoProxy

// One entry of the line list (a LineEntryListModel row): a group's header, or one line of an open group
// inside the group's frame, 12 in from the frame's sides. Groups stand 16 apart; a group's rows 4 apart,
// the last one 12 above the frame's bottom.
//
//     LineListEntry { width: ListView.view.width; isManageMode: ...; selectedLine: ...; ... }
Item {
    id: entry

    required property var model
    required property int index
    // What the list reads once for all its entries.
    property bool isManageMode: false
    property var selectedLine: null
    property var focusedLine: null
    property var selectedLineIds: []

    readonly property bool isGroup: model.isGroup === true
    readonly property real gapAbove: isGroup && index > 0 ? 16 : 0

    // The line's id when the line lies in this entry's group, else null: a row then only compares it
    // with its own id.
    function idInGroup(line) {
        return line !== null && line !== undefined && line.groupId === model.groupId ? line.id : null;
    }

    implicitHeight: gapAbove + (part.item ? part.item.implicitHeight : 0)

    Loader {
        id: part

        y: entry.gapAbove
        width: entry.width
        sourceComponent: entry.isGroup ? groupPart : linePart
    }

    Component {
        id: groupPart

        LineGroupEntry {
            group: entry.model.group
            isExpanded: entry.model.expanded === true
            closesFrame: entry.model.lastInGroup === true
            isManageMode: entry.isManageMode
            selectedLineIds: entry.selectedLineIds
        }
    }

    Component {
        id: linePart

        Item {
            readonly property bool isLast: entry.model.lastInGroup === true

            implicitHeight: row.implicitHeight + (isLast ? 12 : 4)

            LineGroupFrame {
                anchors.fill: parent
                opensAbove: true
                opensBelow: !parent.isLast
            }

            LineRow {
                id: row

                x: 12
                width: parent.width - 2 * 12
                model: entry.model
                isManageMode: entry.isManageMode
                selectedLineId: entry.idInGroup(entry.selectedLine)
                focusedLineId: entry.idInGroup(entry.focusedLine)
                tickedLineIds: entry.isManageMode
                               ? LineGroupActions.tickedLineIds(entry.selectedLineIds, entry.model.groupId)
                               : ({})
            }
        }
    }
}
