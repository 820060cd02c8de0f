import QtQuick
import VelmoProxy

// The connection state in the status panel: a coloured dot and the status text, and while connected
// the time since the connection started, counting up every second.
Item {
    id: root

    required property int connectState

    objectName: "connectionStatusBlock"
    width: 180
    height: 48

    Column {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 8

        Row {
            spacing: 4

            Rectangle {
                objectName: "connectStateDot"
                anchors.verticalCenter: parent.verticalCenter
                width: 6
                height: 6
                radius: 3
                color: {
                    switch (root.connectState) {
                    case ConnectStates.Disconnected:
                        return Theme.labelText;
                    case ConnectStates.Connected:
                        return Theme.good;
                    default:
                        return Theme.pending;
                    }
                }
            }

            ConnectStatusText {
                anchors.verticalCenter: parent.verticalCenter
                connectState: root.connectState
                progress: MainController.progressAnimation
            }
        }

        Text {
            objectName: "connectedDurationText"
            visible: root.connectState === ConnectStates.Connected
            text: visible ? DateUtil.secondToTime(AccelerateService.connectedSeconds) : ""
            color: Theme.valueText
            font.pixelSize: 12
        }
    }
}
