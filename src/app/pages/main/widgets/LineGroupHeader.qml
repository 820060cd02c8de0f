import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// The top of a line group panel. Its left part is one flat button that opens and closes the group
// and shows the expand icon, the name (an editable field in the management mode) and the time the
// group was added; the right part is the group's refresh button, or its tick box in the management
// mode.
Item {
    id: root

    property var group
    property bool isExpanded: false
    property bool isManageMode: false
    // The group's tick box: "none", "all" or "partial".
    property string tickStatus: "none"

    readonly property var groupId: group ? group.id : null
    readonly property string groupName: group ? group.name : ""

    // The name field is never wider than this; the cursor hint stops there too.
    readonly property int nameFieldMaxWidth: 271

    implicitHeight: Math.max(leftPart.height, rightPart.height) + 2 * 12

    TapDetector {
        id: leftPart

        objectName: "groupHeader"
        x: 12
        y: 12
        width: rightPart.x - 8 - x
        height: nameColumn.height
        action: () => MainController.toggleGroupExpanded(root.groupId)
        isListEntry: true
        accessibleName: root.groupName
        accessibleDescription: addedTime.text
        // Opens and closes the group's lines.
        checkable: true
        checked: root.isExpanded

        Image {
            objectName: "groupExpandIcon"
            y: 4
            width: 12
            height: 12
            sourceSize: Qt.size(12, 12)
            source: Assets.url("images/icon_" + (root.isExpanded ? "expanded" : "shrunk") + ".webp")
            Accessible.ignored: true
        }

        Column {
            id: nameColumn

            x: 12 + 8
            width: parent.width - x
            spacing: 4

            Item {
                width: parent.width
                height: 20

                Text {
                    objectName: "groupNameText"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    visible: !root.isManageMode
                    text: root.groupName
                    textFormat: Text.PlainText
                    color: "#FFFFFF"
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                // Only while the mode lasts: most groups never need a text field.
                Loader {
                    width: parent.width
                    height: parent.height
                    active: root.isManageMode
                    sourceComponent: nameEditor
                }
            }

            Text {
                id: addedTime

                objectName: "groupAddedTimeText"
                text: root.group ? qsTr("Added Time: ") + DateUtil.timestampToDate(root.group.createTime) : ""
                textFormat: Text.PlainText
                color: Theme.labelText
                font.pixelSize: 12
            }
        }
    }

    Component {
        id: nameEditor

        Item {
            TextField {
                id: field

                objectName: "groupNameField"
                width: Math.min(parent.width, root.nameFieldMaxWidth)
                height: parent.height
                padding: 0
                leftPadding: 0
                rightPadding: 0
                topPadding: 0
                bottomPadding: 0
                background: null
                color: "#FFFFFF"
                selectionColor: Theme.accent
                selectedTextColor: "#FFFFFF"
                font.pixelSize: 14
                font.weight: Font.Medium
                verticalAlignment: TextInput.AlignVCenter
                selectByMouse: true
                Accessible.name: qsTr("Group name")
                // Said in the field itself while it is empty: an empty name is not stored.
                placeholderText: qsTr("Please set the group name")
                placeholderTextColor: "#FF6561"
                // Each keystroke is stored at once; reloads of the store must not then undo the
                // letters typed since. An empty or blank name is not stored.
                onTextEdited: LineGroupActions.renameGroup(root.groupId, text)
                // Enter, Tab or a click elsewhere on a blank name: the user is told, and the field
                // shows the stored name again.
                onEditingFinished: {
                    if (text.trim() === "") {
                        LineGroupActions.refuseBlankGroupName();
                        text = root.groupName;
                    }
                }
            }

            // The field shows the stored name, except while the user is typing in it.
            Binding {
                target: field
                property: "text"
                value: root.groupName
                when: !field.activeFocus
                restoreMode: Binding.RestoreNone
            }

            // A hint that the name can be edited, right after its end, until the field has the focus.
            BlinkingCursor {
                objectName: "groupNameCursorHint"
                x: Math.min(field.contentWidth, root.nameFieldMaxWidth)
                visible: !field.activeFocus
            }
        }
    }

    Item {
        id: rightPart

        x: root.width - 12 - width
        y: 12
        width: root.isManageMode ? tickBox.width : refreshButton.width
        height: root.isManageMode ? tickBox.height : refreshButton.height

        RoundIconButton {
            id: refreshButton

            objectName: "groupRefreshButton"
            visible: !root.isManageMode
            icon: "images/icon_refresh.webp"
            outlined: true
            accessibleName: qsTr("Refresh %1").arg(root.groupName)
            action: () => MainController.startRefreshGroup(root.groupId)
        }

        TapDetector {
            id: tickBox

            readonly property string status: root.tickStatus

            objectName: "groupTickBox"
            width: 16
            height: 16
            visible: root.isManageMode
            action: () => LineGroupActions.tapGroupTickBox(root.group)
            accessibleRole: Accessible.CheckBox
            accessibleName: qsTr("Tick all of %1").arg(root.groupName)
            checkable: true
            checked: status === "all"
            focusFrameRadius: 4

            ManageCheckIcon {
                status: tickBox.status
            }
        }
    }
}
