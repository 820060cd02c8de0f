import QtQuick
import VelmoProxy

// The line groups as one list: each group's header and, while it is open, its lines, built only while
// in view however many lines a group holds. An entry that opens or closes a group changes the entries
// after it; the list and its scroll position stay.
ListView {
    id: root

    // Read once here for every entry, so that a change of them costs each entry a comparison.
    readonly property bool isManageMode: MainController.isManageMode
    readonly property var selectedLine: MainController.selectedLine
    readonly property var focusedLine: MainController.manageFocusedLine
    readonly property var selectedLineIds: MainController.selectedLineIds

    objectName: "lineGroupList"
    // No current entry, so no highlight: a list view otherwise makes an invisible highlight that follows
    // the current entry's size at 400 px/s, and would ask for a frame on every step of that for as long
    // as the size takes to reach (minutes, for an entry that grew by thousands of pixels).
    currentIndex: -1
    highlightFollowsCurrentItem: false
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    Accessible.role: Accessible.List
    Accessible.name: qsTr("Line Resources")

    model: LineEntryListModel {
        groups: LineManageService.lineGroups
        expandedGroupIds: MainController.expandedGroupIds
    }

    delegate: LineListEntry {
        width: ListView.view.width
        isManageMode: root.isManageMode
        selectedLine: root.selectedLine
        focusedLine: root.focusedLine
        selectedLineIds: root.selectedLineIds
    }
}
