import QtQuick
import VelmoProxy

// The console's lower part: the latency card beside the more card, or the single purchase card while
// the user has no line group at all.
Item {
    id: root

    objectName: "toolsPanel"
    implicitHeight: hasGroups ? 124 + 20 : 108

    property int groupCount: 0
    readonly property bool hasGroups: groupCount > 0

    function countGroups() {
        groupCount = LineManageService.lineGroups.rowCount();
    }

    Component.onCompleted: countGroups()

    Connections {
        target: LineManageService.lineGroups

        function onRowsInserted() {
            root.countGroups();
        }
        function onRowsRemoved() {
            root.countGroups();
        }
        function onModelReset() {
            root.countGroups();
        }
    }

    Row {
        visible: root.hasGroups
        width: parent.width
        height: 124
        spacing: 20

        LatencyCard {
            width: (parent.width - parent.spacing) / 2
            height: parent.height
        }

        MoreCard {
            width: (parent.width - parent.spacing) / 2
            height: parent.height
        }
    }

    PurchaseCard {
        visible: !root.hasGroups
        width: parent.width
    }
}
