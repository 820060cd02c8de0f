import QtQuick
import VelmoProxy

// One line of a group: flag, location and IP above; expiry, kind of IP and latency below; at the right
// end the radio mark (or why the line cannot be used) in the normal mode and the tick box in the
// management mode. Every value is bound to the model's roles, so a store reload redraws the row in
// place. Clicks go to LineGroupActions; a line that cannot be used is inert in the normal mode.
TapDetector {
    id: row

    // The row of a group's LineListModel.
    required property var model
    // What the panel reads once for all its rows.
    property bool isManageMode: false
    // The ids of the selected and the focused line when they lie in this row's group, else null.
    property var selectedLineId: null
    property var focusedLineId: null
    property var tickedLineIds: ({})

    readonly property var lineId: model.lineId
    readonly property var groupId: model.groupId
    readonly property bool isUsable: model.usable
    readonly property bool isSelected: selectedLineId !== null && selectedLineId === lineId
    readonly property bool isFocused: focusedLineId !== null && focusedLineId === lineId
    readonly property bool isTicked: tickedLineIds[lineId] === true

    objectName: "lineRow"
    implicitHeight: 60
    isListEntry: true
    focusFrameRadius: 8
    // A line to choose in the normal mode, a line to tick in the management mode.
    accessibleRole: isManageMode ? Accessible.CheckBox : Accessible.RadioButton
    accessibleName: [address.text, ip.text].filter(part => part !== "").join(", ")
    accessibleDescription: [expiry.text, kind.text, isUsable ? (latency.visible ? latency.text : "") : unusableTip.text]
                           .filter(part => part !== "").join(", ")
    checkable: true
    checked: isManageMode ? isTicked : isSelected
    action: isManageMode ? (() => LineGroupActions.tapLineInManageMode(row.model.line))
                         : isUsable ? (() => LineGroupActions.tapLine(row.model.line)) : null

    Rectangle {
        objectName: "lineRowOverlay"
        anchors.fill: parent
        radius: 8
        color: Theme.boxBackground
        visible: row.hovered || row.pressed
    }

    Rectangle {
        objectName: "lineFocusHighlight"
        anchors.fill: parent
        radius: 8
        color: Theme.boxBackground
        visible: row.isManageMode && row.isFocused
    }

    // Only the chosen row pays for the gradient.
    Loader {
        objectName: "selectedLineDecoration"
        anchors.fill: parent
        active: !row.isManageMode && row.isSelected
        sourceComponent: selectedLook
    }

    Component {
        id: selectedLook

        SelectedLineDecoration {}
    }

    Item {
        objectName: "lineRowBox"
        x: 8
        y: 10
        width: row.width - 16
        height: row.height - 20

        Item {
            id: firstLine

            width: parent.width
            height: 20

            Image {
                objectName: "lineFlag"
                Accessible.ignored: true
                y: 2
                width: 16
                height: 16
                sourceSize: Qt.size(16, 16)
                source: Assets.flagUrl(row.model.locationCode)
            }

            // A line whose location the seller has not told shows no location and no divider after it.
            Text {
                id: address

                objectName: "lineAddressText"
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                // The address gives way first, so that the IP and the right end always show.
                width: Math.max(0, Math.min(implicitWidth, firstLine.width - x - 8 - 1 - 8 - ip.implicitWidth - 8
                                            - rightEnd.width))
                visible: text !== ""
                text: row.model.address
                textFormat: Text.PlainText
                color: Theme.valueText
                font.pixelSize: 14
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            Rectangle {
                id: firstDivider

                objectName: "lineAddressDivider"
                x: address.x + address.width + 8
                anchors.verticalCenter: parent.verticalCenter
                visible: address.visible
                width: 1
                height: 8
                color: Theme.labelText
            }

            Text {
                id: ip

                objectName: "lineIpText"
                x: address.visible ? firstDivider.x + 1 + 8 : address.x
                anchors.verticalCenter: parent.verticalCenter
                text: row.model.ip
                textFormat: Text.PlainText
                color: Theme.valueText
                font.pixelSize: 14
            }

            Item {
                id: rightEnd

                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: unusableTip.visible ? unusableTip.implicitWidth : 16
                height: 16

                StatusTip {
                    id: unusableTip

                    objectName: "lineStatusTip"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.isManageMode && !row.isUsable
                    dotColor: Theme.failure
                    text: LineGroupActions.unusableLabel(row.model.expired, row.model.invalid)
                }

                LineRadioIcon {
                    objectName: "lineRadio"
                    visible: !row.isManageMode && row.isUsable
                    selected: row.isSelected
                }

                ManageCheckIcon {
                    objectName: "lineTickBox"
                    visible: row.isManageMode
                    status: row.isTicked ? "all" : "none"
                }
            }
        }

        Item {
            objectName: "lineSecondLine"
            x: 20
            y: firstLine.height + 4
            width: parent.width - x
            height: 16

            Image {
                objectName: "lineClockIcon"
                y: 2
                width: 12
                height: 12
                sourceSize: Qt.size(12, 12)
                source: Assets.url("images/icon_time.webp")
            }

            Text {
                id: expiry

                objectName: "lineExpiryText"
                x: 12 + 4
                anchors.verticalCenter: parent.verticalCenter
                text: LineGroupActions.expiryText(row.model.endTime)
                textFormat: Text.PlainText
                color: Theme.labelText
                font.pixelSize: 12
            }

            Rectangle {
                id: secondDivider

                objectName: "lineExpiryDivider"
                x: expiry.x + expiry.width + 8
                anchors.verticalCenter: parent.verticalCenter
                width: 1
                height: 8
                color: Theme.labelText
            }

            Text {
                id: kind

                objectName: "lineKindText"
                x: secondDivider.x + 1 + 8
                anchors.verticalCenter: parent.verticalCenter
                text: LineGroupActions.ipKindLabel(row.model.ipKind)
                textFormat: Text.PlainText
                color: Theme.labelText
                font.pixelSize: 12
            }

            StatusTip {
                id: latency

                objectName: "lineLatencyTip"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                visible: row.isUsable && row.model.delay !== null && row.model.delay !== undefined
                dotColor: LineGroupActions.isTimeout(row.model.delay) ? Theme.failure : Theme.good
                text: LineGroupActions.latencyText(row.model.delay)
            }
        }
    }
}
