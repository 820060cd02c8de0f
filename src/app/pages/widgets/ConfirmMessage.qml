import QtQuick
import VelmoProxy

// The body of a message dialog: plain light-grey text, cut after its 20th line.
Text {
    required property string message

    objectName: "confirmMessage"
    text: message
    // Messages may carry server texts; they are never read as markup.
    textFormat: Text.PlainText
    color: Theme.valueText
    font.pixelSize: 14
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.Wrap
    maximumLineCount: 20
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}
