import QtQuick
import QtQuick.Controls.Basic

ApplicationWindow {
    width: 1280
    height: 900
    visible: true
    title: "VelmoProxy Manager"
}
