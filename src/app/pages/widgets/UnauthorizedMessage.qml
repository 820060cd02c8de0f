import QtQuick
import VelmoProxy

// The body of the "Unauthorized VPN" dialog: the message, and below it what to do about it on this
// system when the client knows that (empty `explanation`: the message alone).
Column {
    required property string message
    required property string explanation

    objectName: "unauthorizedMessage"
    spacing: 12

    Text {
        objectName: "confirmMessage"
        width: parent.width
        text: parent.message
        textFormat: Text.PlainText
        color: Theme.valueText
        font.pixelSize: 14
        horizontalAlignment: Text.AlignLeft
        wrapMode: Text.Wrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Text {
        objectName: "unauthorizedExplanation"
        width: parent.width
        visible: text.length > 0
        text: parent.explanation
        textFormat: Text.PlainText
        color: Theme.valueText
        font.pixelSize: 13
        lineHeight: 1.15
        horizontalAlignment: Text.AlignLeft
        // Commands are long words: they break anywhere rather than run out of the dialog.
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        Accessible.role: Accessible.StaticText
        Accessible.name: text
        Accessible.ignored: !visible
    }
}
