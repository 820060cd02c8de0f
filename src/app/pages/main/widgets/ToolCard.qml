import QtQuick
import VelmoProxy

// The look shared by the cards of the tools panel and the network lock page.
Rectangle {
    color: Theme.panelBackground
    border.width: 1
    border.color: Theme.borderDark
    radius: 12
}
