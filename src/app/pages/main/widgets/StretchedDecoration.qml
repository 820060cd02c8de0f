import QtQuick

// A decoration picture across the full width of its parent, as high as its proportions make it.
Image {
    anchors.left: parent.left
    anchors.right: parent.right
    height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
    fillMode: Image.Stretch
}
