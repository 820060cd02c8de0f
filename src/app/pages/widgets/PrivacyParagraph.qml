import QtQuick
import VelmoProxy

// The privacy agreement's paragraph. Its two links open the agreement pages in the browser; the dialog
// stays as it is.
Text {
    id: root

    required property url userAgreementUrl
    required property url privacyPolicyUrl

    objectName: "privacyParagraph"
    text: qsTr("We highly value your privacy and data security and are committed to protecting your personal "
               + "information. Before using our products, please read the \"<a href=\"userAgreement\">User Agreement</a>\" "
               + "and \"<a href=\"privacyPolicy\">Privacy Policy</a>\" carefully. Once you agree to and accept all "
               + "the terms, you can begin using our products and services")
    textFormat: Text.StyledText
    color: Theme.valueText
    linkColor: Theme.link
    font.pixelSize: 14
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.Wrap

    Accessible.role: Accessible.StaticText
    Accessible.name: text.replace(/<[^>]*>/g, "")

    onLinkActivated: link => WebController.openWebPage(link === "userAgreement" ? userAgreementUrl : privacyPolicyUrl)

    // Only for the pointer's shape over the links; the text itself takes the clicks.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: root.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
    }
}
