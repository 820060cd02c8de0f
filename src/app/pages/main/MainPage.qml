import QtQuick
import QtQuick.Controls.Basic
import VelmoProxy

// The main page. Its first drawing looks up the services, which creates them (their onInit runs then).
Page {
    objectName: "mainPage"
    implicitWidth: Theme.layoutWidth
    implicitHeight: Theme.layoutHeight

    readonly property QtObject controller: MainController
    readonly property QtObject userService: UserService
    readonly property QtObject accelerateService: AccelerateService
    readonly property QtObject lineManageService: LineManageService
}
