import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// Guidance for the operating system's network lock; reached only by its route name.
Page {
    objectName: "networkLockPage"
    implicitWidth: Theme.layoutWidth
    implicitHeight: Theme.layoutHeight
    title: "Network Lock"
}
