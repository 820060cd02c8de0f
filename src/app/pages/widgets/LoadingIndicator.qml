import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// Covers the whole window while an operation runs: a dimmed layer that takes every click, with a
// spinner in the middle. It has no time limit and no way to be dismissed; ToastLoadingUtil removes it.
Rectangle {
    objectName: "loadingIndicator"
    color: Qt.rgba(0, 0, 0, 0.26)
    visible: ToastLoadingUtil.loadingVisible
    onVisibleChanged: spinner.active = spinner.active || visible
    Component.onCompleted: spinner.active = visible

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    // Built the first time it is shown; the start-up does not pay for it.
    Loader {
        id: spinner

        anchors.centerIn: parent
        active: false

        sourceComponent: BusyIndicator {
            objectName: "loadingSpinner"
            running: visible
            Accessible.role: Accessible.Animation
            Accessible.name: qsTr("Loading")
            palette.dark: Theme.progressIndicator
        }
    }
}
