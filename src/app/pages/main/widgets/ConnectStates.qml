pragma Singleton

import QtQml

// The connection states as numbers, in the order of AccelerateService's ConnectState, whose lower-case
// names QML cannot read: `AccelerateService.connectState === ConnectStates.connected`.
QtObject {
    readonly property int disconnected: 0
    readonly property int connecting: 1
    readonly property int connected: 2
    readonly property int closing: 3
    readonly property int failed: 4
}
