import QtQuick
import VelmoProxy

// The status panel's large connect button: one picture per connection state, 110 x 110. A click
// emits tapped(). A screen reader hears what a press does as its name and the state as its
// description; both change with the state, which announces it.
TapDetector {
    id: root

    property int connectState: ConnectStates.Disconnected

    // One picture per state; a failed attempt shows the closing one.
    function pictureOf(state) {
        switch (state) {
        case ConnectStates.Connecting:
            return "images/main_connect_status_ball_connecting.png";
        case ConnectStates.Connected:
            return "images/main_connected_status_ball_connected.webp";
        case ConnectStates.Closing:
        case ConnectStates.Failed:
            return "images/main_connect_status_ball_closing.png";
        default:
            return "images/main_connect_status_ball_disconnected.webp";
        }
    }

    signal tapped

    action: () => root.tapped()
    accessibleName: {
        switch (connectState) {
        case ConnectStates.Disconnected:
            return qsTr("Connect");
        case ConnectStates.Connected:
            return qsTr("Disconnect");
        case ConnectStates.Connecting:
            return qsTr("Connecting...");
        default:
            return qsTr("Disconnecting...");
        }
    }
    accessibleDescription: {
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
    focusFrameRadius: width / 2

    AnimatedImage {
        objectName: "connectStatusBallImage"
        width: 110
        height: 110
        // Every change of state loads the picture anew, so an animated one starts from its first
        // frame. Its frames stay cached: decoding and uploading each one again on every frame of the
        // animation would cost the connected window many times what the picture itself does.
        fillMode: Image.PreserveAspectFit
        // A still picture has nothing to play, and nobody sees a hidden or minimised window: neither
        // asks for frames. It starts once loaded: started before its frames are set to be kept, the
        // picture would play once and stop.
        playing: status === AnimatedImage.Ready && frameCount > 1 && root.Window.visibility !== Window.Hidden
                 && root.Window.visibility !== Window.Minimized
        source: Assets.url(root.pictureOf(root.connectState))
    }
}
