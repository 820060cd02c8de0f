import QtQuick
import VelmoProxy

// The one-line connection status beside the connect button. While connecting, and after connecting
// until the progress has arrived at exactly 1, it counts the progress up in percent.
Item {
    id: root

    property int connectState: ConnectStates.Disconnected
    // 0 to 1: the connection progress animation.
    property real progress: 0

    function statusText(state, progress) {
        const counting = qsTr("Connecting...%1%").arg(Math.round(progress * 100));
        switch (state) {
        case ConnectStates.Connecting:
            return counting;
        case ConnectStates.Connected:
            return progress === 1 ? qsTr("Connected") : counting;
        case ConnectStates.Closing:
        case ConnectStates.Failed:
            return qsTr("Disconnecting...");
        default:
            return qsTr("Disconnected");
        }
    }

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Text {
        id: label

        objectName: "connectStatusText"
        text: root.statusText(root.connectState, root.progress)
        textFormat: Text.PlainText
        color: "#FFFFFF"
        font.pixelSize: 14
    }
}
