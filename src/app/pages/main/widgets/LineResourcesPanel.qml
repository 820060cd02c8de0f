import QtQuick
import VelmoProxy

// The main page's left region: the header, the line groups (or, before the first one, where to get
// some), and at the bottom the importer, or in the management mode the sheet while something is
// ticked and nothing while nothing is.
Rectangle {
    id: root

    // From the model itself: a list view applies a change only when it next lays itself out.
    readonly property bool hasGroups: LineManageService.lineGroups.count > 0

    objectName: "lineResourcesPanel"
    implicitWidth: 413
    color: Theme.panelBackground

    LineResourcesHeader {
        id: header

        y: 24
        width: parent.width
        hasGroups: root.hasGroups
    }

    Item {
        anchors.top: header.bottom
        anchors.topMargin: 20
        anchors.bottom: bottomArea.top
        anchors.bottomMargin: 20
        x: 24
        width: parent.width - 48

        LineGroupList {
            anchors.fill: parent
            visible: root.hasGroups
        }

        EmptyLinesState {
            anchors.fill: parent
            visible: !root.hasGroups
        }
    }

    Loader {
        id: bottomArea

        objectName: "lineBottomArea"
        anchors.bottom: parent.bottom
        width: parent.width
        height: item ? item.implicitHeight : 0
        sourceComponent: !MainController.isManageMode ? importBar
                         : MainController.selectedLineIds.length > 0 ? manageSheet : null
    }

    Component {
        id: importBar

        LineImportBar {}
    }

    Component {
        id: manageSheet

        LineManageBottomSheet {}
    }
}
