import QtQuick
import VelmoProxy

// The console's lower part: the latency card beside the more card, or the single purchase card while
// the user has no line group at all.
Item {
    id: root

    objectName: "toolsPanel"
    implicitHeight: hasGroups ? 124 + 20 : 108

    // From the model itself: a list view applies a change only when it next lays itself out.
    readonly property bool hasGroups: LineManageService.lineGroups.count > 0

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
