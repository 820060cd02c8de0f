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

    // The state and the running time as one status text; the percentages in between are left out,
    // so that a reader announces each change of state once.
    Accessible.role: Accessible.StatusBar
    Accessible.name: {
        switch (connectState) {
        case ConnectStates.Disconnected:
            return qsTr("Disconnected");
        case ConnectStates.Connected:
            return qsTr("Connected");
        case ConnectStates.Connecting:
            return qsTr("Connecting");
        default:
            return qsTr("Disconnecting");
        }
    }
    Accessible.description: connectState === ConnectStates.Connected ? durationText.text : ""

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
            id: durationText

            objectName: "connectedDurationText"
            visible: root.connectState === ConnectStates.Connected
            text: visible ? DateUtil.secondToTime(AccelerateService.connectedSeconds) : ""
            color: Theme.valueText
            font.pixelSize: 12
        }
    }
}
