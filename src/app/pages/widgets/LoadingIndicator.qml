import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// Covers the whole window while an operation runs: a dimmed layer that takes every click, with a
// spinner in the middle. It has no time limit and no way to be dismissed; ToastLoadingUtil removes it.
Rectangle {
    objectName: "loadingIndicator"
    color: Qt.rgba(0, 0, 0, 0.26)
    visible: ToastLoadingUtil.loadingVisible

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: wheel => wheel.accepted = true
    }

    BusyIndicator {
        objectName: "loadingSpinner"
        anchors.centerIn: parent
        running: parent.visible
        palette.dark: Theme.progressIndicator
    }
}
