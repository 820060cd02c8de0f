import QtQuick
import VelmoProxy

// The privacy agreement's paragraph. Its two links open the agreement pages in the browser; the dialog
// stays as it is. Tab reaches each link in turn (the one with the keyboard is shown inverted), and
// Enter or Space opens it; a screen reader finds them as links.
Text {
    id: root

    required property url userAgreementUrl
    required property url privacyPolicyUrl

    // The link that has the keyboard: "userAgreement", "privacyPolicy" or none.
    readonly property string focusedLink: userAgreementKey.activeFocus ? "userAgreement"
                                          : privacyPolicyKey.activeFocus ? "privacyPolicy" : ""

    function open(link) {
        WebController.openWebPage(link === "userAgreement" ? userAgreementUrl : privacyPolicyUrl);
    }

    // Rich text, because only its links can take a style of their own: the focus shows on the link.
    function styled(paragraph) {
        return paragraph.replace(/<a href="(\w+)">/g, (tag, link) => {
            const looks = link === focusedLink
                    ? "color:%1; background-color:%2;".arg(Theme.boxBackground).arg(Theme.focusFrame)
                    : "color:%1;".arg(Theme.link);
            return "<a href=\"%1\" style=\"%2 text-decoration:underline;\">".arg(link).arg(looks);
        });
    }

    objectName: "privacyParagraph"
    text: styled(qsTr("We highly value your privacy and data security and are committed to protecting your personal "
                      + "information. Before using our products, please read the \"<a href=\"userAgreement\">User Agreement</a>\" "
                      + "and \"<a href=\"privacyPolicy\">Privacy Policy</a>\" carefully. Once you agree to and accept all "
                      + "the terms, you can begin using our products and services"))
    textFormat: Text.RichText
    color: Theme.valueText
    font.pixelSize: 14
    horizontalAlignment: Text.AlignLeft
    wrapMode: Text.Wrap

    Accessible.role: Accessible.StaticText
    Accessible.name: text.replace(/<[^>]*>/g, "")

    onLinkActivated: link => open(link)

    // Only for the pointer's shape over the links; the text itself takes the clicks.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.NoButton
        cursorShape: root.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor
    }

    // A link for the keyboard and a screen reader; the pointer uses the text's own link. It covers the
    // paragraph but takes no pointer input.
    component LinkKey: Item {
        id: key

        required property string link
        required property string label

        anchors.fill: parent
        activeFocusOnTab: true

        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Return:
            case Qt.Key_Enter:
            case Qt.Key_Space:
                if (!event.isAutoRepeat)
                    root.open(key.link);
                event.accepted = true;
                break;
            case Qt.Key_Tab:
            case Qt.Key_Backtab:
                // Inside a dialog, Tab goes round the dialog's own controls, on from this one.
                for (let above = key.parent; above; above = above.parent) {
                    if (above.isModalDialog === true) {
                        event.accepted = above.moveFocus(key, event.key === Qt.Key_Tab
                                                         && !(event.modifiers & Qt.ShiftModifier));
                        break;
                    }
                }
                break;
            }
        }

        Accessible.role: Accessible.Link
        Accessible.name: key.label
        Accessible.focusable: true
        Accessible.onPressAction: root.open(key.link)
    }

    LinkKey {
        id: userAgreementKey

        objectName: "privacyUserAgreementLink"
        link: "userAgreement"
        label: qsTr("User Agreement")
    }

    LinkKey {
        id: privacyPolicyKey

        objectName: "privacyPolicyLink"
        link: "privacyPolicy"
        label: qsTr("Privacy Policy")
    }
}
